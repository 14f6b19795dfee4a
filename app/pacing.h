#pragma once
// Frame pacing: each iteration that reads a frame lasts at least one frame
// period (100 ms), and the iterations start on a schedule of the monotonic
// clock, one period apart, so that neither the waits' overshoot nor the
// time taken to wake up accumulates from frame to frame.

#include <cstdint>

// The frame period: at most ten frames a second.
constexpr int64_t kFramePeriodUs = 100000;

// Microseconds to sleep after an iteration that took elapsedus microseconds,
// so that it lasts kFramePeriodUs; 0 when it took that long already. Computed
// in single precision: (elapsed in ms - 100) must truncate to a negative
// whole number for any sleep, so an iteration of 99.5 ms does not sleep. Any
// longer iteration, however long, sleeps 0. A negative elapsedus (an
// iteration that began before its start on the schedule) sleeps longer than
// 100 ms by as much.
int PacingSleepUs(int64_t elapsedus);

// The schedule of the paced iterations: each one starts one frame period
// after the one before, on the schedule rather than when the wait before it
// happened to end. No frames are sent back to back to catch up, and a stall
// (a stopped process, a read that blocked) is never followed by a frame
// right behind the one it delayed:
// - an iteration that begins more than half a period after its start on the
//   schedule (the wait before it ended that late) starts a new schedule;
// - an iteration that ends past its successor's start starts a new
//   schedule at its end: the next iteration begins one period after it;
// - but when the iteration before it overran as well (a driver slow on
//   every read), the schedule is dropped and the next iteration begins at
//   once, as fast as the driver goes.
class CFrameSchedule
{
public:
  // The start of an iteration that begins at now: its time on the
  // schedule, or now when there is none (the first iteration, or one after
  // Drop, a missed start or a start more than half a period late).
  int64_t Start(int64_t now);

  // After a paced iteration that started (Start) at start and is done at
  // now: returns the microseconds to wait and sets the next start. Within
  // its period: PacingSleepUs(now - start), the next start one period after
  // start. Past it: one period, the next start one period after now; or,
  // when the iteration before overran too, 0 and no schedule.
  int64_t Wait(int64_t start, int64_t now);

  // Forgets the schedule and any overrun: the next iteration starts a new
  // one (after an iteration that is not paced, such as the one-second
  // waits), and an overrun of it counts as a stall.
  void Drop()
  {
    m_scheduled = false;
    m_overran = false;
  }

private:
  bool m_scheduled = false;
  bool m_overran = false;  // the last paced iteration ended past its successor's start
  int64_t m_next = 0;      // the next iteration's start while m_scheduled
};
