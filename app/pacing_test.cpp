#include "app/pacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

struct CPacingCase
{
  int64_t elapsedus;
  int sleepus;
};

TEST(Pacing, SleepsWhatIsLeftOfOneHundredMilliseconds)
{
  const CPacingCase cases[] = {
    {40000, 60000},
    {99500, 0},  // the shortfall truncates to 0 ms
    {150000, 0},
    {100000, 0},
    {98999, 1000},  // single precision: exactly 1 ms
    {10, 99990},
    {0, 100000},
    {99000, 1000},
    {98000, 2000},
    // Iterations too long for the shortfall in milliseconds to fit 32 bits.
    {2147483647000LL, 0},             // 24.8 days, just below 2^31 ms
    {2147483648000LL, 0},             // 2^31 ms
    {30LL * 24 * 3600 * 1000000, 0},  // 30 days
    {INT64_MAX, 0},
    // An iteration that began before its start on the schedule.
    {-400, 100400},
  };
  for (const CPacingCase& c : cases)
    EXPECT_EQ(PacingSleepUs(c.elapsedus), c.sleepus) << c.elapsedus;
}

// One paced iteration: it begins at `begin` and is done at `done` (times in
// us), and is expected to start at `start` and to wait `wait`.
struct CScheduleStep
{
  int64_t begin;
  int64_t done;
  int64_t start;
  int64_t wait;
};

void ExpectSchedule(CFrameSchedule& schedule, const std::vector<CScheduleStep>& steps)
{
  for (const CScheduleStep& step : steps)
  {
    int64_t start = schedule.Start(step.begin);
    EXPECT_EQ(start, step.start) << "iteration beginning at " << step.begin;
    EXPECT_EQ(schedule.Wait(start, step.done), step.wait) << "iteration beginning at " << step.begin;
  }
}

TEST(FrameSchedule, StartsOnePeriodApartWhateverTheWaitsOvershoot)
{
  CFrameSchedule schedule;
  ExpectSchedule(schedule, {
                             {5000, 45000, 5000, 60000},       // the first starts the schedule
                             {105700, 125000, 105000, 80000},  // woke 0.7 ms late: not carried over
                             {205100, 206000, 205000, 99000},
                             {305000, 404000, 305000, 1000},  // 99 ms of work
                             {405900, 450000, 405000, 55000},
                           });
}

TEST(FrameSchedule, AMissedStartBeginsANewScheduleWithoutCatchingUp)
{
  CFrameSchedule schedule;
  ExpectSchedule(schedule,
                 {
                   {0, 150000, 0, 100000},            // a library call of 150 ms
                   {250010, 260000, 250000, 90000},   // a new schedule from its end, no frames back to back
                   {350000, 450000, 350000, 100000},  // exactly one period: missed as well
                   {550000, 560000, 550000, 90000},
                 });
}

TEST(FrameSchedule, ADriverSlowOnEveryReadGoesOnAtOnce)
{
  // Only the first of several iterations that overrun waits: the others
  // follow each other as fast as the driver delivers.
  CFrameSchedule schedule;
  ExpectSchedule(schedule, {
                             {0, 150000, 0, 100000},
                             {250000, 400000, 250000, 0},
                             {400010, 550010, 400010, 0},
                             {550020, 560020, 550020, 90000},  // fast again: on a schedule
                             {650020, 660020, 650020, 90000},
                           });
}

TEST(FrameSchedule, AfterAStallTheNextFrameIsAPeriodBehind)
{
  // A library call of 250 ms, a read that blocked for a second, a process
  // stopped for five seconds while it worked: the frame they delayed starts
  // a new schedule, and the next frame comes one period after it, not
  // right behind it.
  CFrameSchedule schedule;
  ExpectSchedule(schedule, {
                             {0, 250000, 0, 100000},
                             {350010, 360000, 350000, 90000},
                             {450000, 1450000, 450000, 100000},
                             {1550200, 1560000, 1550000, 90000},
                             {1650000, 6650000, 1650000, 100000},
                             {6750000, 6760000, 6750000, 90000},
                           });
}

TEST(FrameSchedule, AStartAStallMadeLateBeginsANewSchedule)
{
  // Stopped during the wait: the iteration after it begins long past its
  // start on the schedule and starts a new one, rather than being an
  // iteration that overran its slot with the next one right behind it.
  CFrameSchedule schedule;
  ExpectSchedule(schedule, {
                             {0, 10000, 0, 90000},
                             {5000000, 5010000, 5000000, 90000},  // resumed five seconds later
                             {5100000, 5110000, 5100000, 90000},
                             {5350000, 5360000, 5350000, 90000},  // woke 150 ms late
                             {5450000, 5460000, 5450000, 90000},
                             {5590000, 5600000, 5550000, 50000},  // 40 ms late: on the schedule still
                           });
}

TEST(FrameSchedule, AnIterationOfJustUnderAPeriodWaitsNothingAndStaysOnTheSchedule)
{
  // 99.6 ms: the shortfall truncates to 0 ms, so no wait, but the next start
  // is still 0.4 ms away; that iteration waits for it as well.
  CFrameSchedule schedule;
  ExpectSchedule(schedule, {
                             {0, 99600, 0, 0},
                             {99610, 99700, 100000, 100300},
                             {200000, 210000, 200000, 90000},
                           });
}

TEST(FrameSchedule, DropBeginsANewScheduleAtTheNextIteration)
{
  CFrameSchedule schedule;
  ExpectSchedule(schedule, {{0, 40000, 0, 60000}});
  schedule.Drop();  // an idle second
  ExpectSchedule(schedule, {{1100000, 1140000, 1100000, 60000}, {1200300, 1210000, 1200000, 90000}});
  // An overrun after an idle second is a stall of its own, whatever came before.
  ExpectSchedule(schedule, {{1300000, 1450000, 1300000, 100000}});
  schedule.Drop();
  ExpectSchedule(schedule, {{2550000, 2700000, 2550000, 100000}});
}

}  // namespace
