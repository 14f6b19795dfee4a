#pragma once
// The monotonic clock (CLOCK_MONOTONIC) shared by the light library and the
// light server.

#include <cstdint>
#include <ctime>

namespace lightproto
{
// Microseconds of CLOCK_MONOTONIC.
inline int64_t MonotonicUs()
{
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
}  // namespace lightproto
