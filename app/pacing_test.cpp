#include "app/pacing.h"

#include <gtest/gtest.h>

#include <cstdint>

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
    {99500, 0},    // the shortfall truncates to 0 ms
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
  };
  for (const CPacingCase& c : cases)
    EXPECT_EQ(PacingSleepUs(c.elapsedus), c.sleepus) << c.elapsedus;
}

}  // namespace
