#pragma once
// Frame pacing: each iteration that reads a frame lasts at least 100 ms.

#include <cstdint>

// Microseconds to sleep after an iteration that took elapsedus microseconds,
// so that it lasts 100 ms; 0 when it took that long already. Computed in
// single precision: (elapsed in ms - 100) must truncate to a negative whole
// number for any sleep, so an iteration of 99.5 ms does not sleep. Any
// longer iteration, however long, sleeps 0. elapsedus is not negative.
int PacingSleepUs(int64_t elapsedus);
