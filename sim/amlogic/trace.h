#pragma once
// The request trace: one line per request made of an emulated device, appended
// to the file named by AMLSIM_TRACE. Each line is written by a single write(2)
// on a descriptor opened with O_APPEND just for it, so lines of several
// processes do not interleave and a test may remove or truncate the file
// between steps. Lines may carry the time they were written (SetTimes).

#include "sim/amlogic/systemcalls.h"

#include <climits>

namespace amlsim
{

class CTrace
{
public:
  // Sets the trace file; null or empty turns the trace off.
  void SetPath(const char* path);

  // With times on, every line ends with " t=SECONDS.MICROSECONDS", the
  // monotonic clock (CLOCK_MONOTONIC) when the line was written.
  void SetTimes(bool on) { m_times = on; }

  // Appends one line (printf format, the line feed is added). Keeps errno.
  // Does nothing when the trace is off or the file cannot be opened.
  void Line(const CSystemCalls& calls, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
  char m_path[PATH_MAX] = {0};
  bool m_times = false;
};

}  // namespace amlsim
