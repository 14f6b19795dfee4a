#include "app/pacing.h"

int PacingSleepUs(int64_t elapsedus)
{
  float shortfall = static_cast<float>(elapsedus) / 1000.0f - 100.0f;
  // Only a shortfall below 0 can truncate to a negative whole number, and
  // only such a one fits a 32-bit integer for certain: an iteration of 24.8
  // days or more (a stopped process, a suspended box) would overflow it.
  if (shortfall >= 0.0f)
    return 0;
  if (static_cast<int32_t>(shortfall) < 0)
    return static_cast<int>(-(shortfall * 1000.0f));
  return 0;
}
