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
  ExpectSchedule(schedule, {
                             {0, 250000, 0, 0},                // a library call of 250 ms
                             {250010, 260010, 250010, 90000},  // a new schedule, no frames back to back
                             {350010, 450010, 350010, 0},      // exactly one period: missed as well
                             {450020, 460020, 450020, 90000},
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
}

}  // namespace
