#include "util/util.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(ToString, OneCharacterOrEmptyForWhiteSpace)
{
  EXPECT_EQ(ToString('x'), "x");
  EXPECT_EQ(ToString('?'), "?");
  EXPECT_EQ(ToString(' '), "");
  EXPECT_EQ(ToString('\t'), "");
  EXPECT_EQ(ToString('\n'), "");
}

TEST(PrintError, PrefixAndLineFeedOnStandardError)
{
  std::stringstream captured;
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  PrintError("it broke");
  PrintError("");
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str(), "ERROR: it broke\nERROR: \n");
}

TEST(GetTimeUs, MonotonicAndInMicroseconds)
{
  int64_t a = GetTimeUs();
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  int64_t b = GetTimeUs();
  EXPECT_GE(b - a, 20000);
  EXPECT_LT(b - a, 20000 + 5 * 1000 * 1000);  // generous: shared machines stall
}
