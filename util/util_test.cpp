/*
 * Tests the helpers by their visible effects. Output is captured at two levels: PrintError by
 * swapping the buffer of std::cerr, WriteStderr by redirecting descriptor 2, since stdio does not
 * pass through that buffer.
 */
#include "util/util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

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
  // Must be put back before captured goes, or std::cerr would keep a dangling buffer.
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str(), "ERROR: it broke\nERROR: \n");
}

TEST(GetTimeUs, MonotonicAndInMicroseconds)
{
  int64_t a = GetTimeUs();
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  int64_t b = GetTimeUs();
  // The pause is a whole number of microseconds, so rounding both readings cannot bring the
  // difference below it.
  EXPECT_GE(b - a, 20000);
  EXPECT_LT(b - a, 20000 + 5 * 1000 * 1000);  // generous: shared machines stall
}

// What f writes to standard error (the descriptor), through a file.
template <typename F>
std::string StderrOf(F f)
{
  FILE* temporary = tmpfile();
  int file = fileno(temporary);
  // Sends earlier buffered text to the real standard error, not into the capture.
  fflush(stderr);
  int saved = dup(2);
  dup2(file, 2);
  f();
  // Flushed before descriptor 2 is restored, so that f's text lands in the file.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buffer[4096];
  // The duplicate shares its file offset with file, which now stands after the written text.
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buffer, sizeof(buffer))) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  fclose(temporary);
  return text;
}

TEST(WriteStderr, FormatsLikeFprintfShortOrLong)
{
  EXPECT_EQ(StderrOf([] { WriteStderr("frame read returned %d\n", -1); }), "frame read returned -1\n");
  EXPECT_EQ(StderrOf([] { WriteStderr("no line feed"); }), "no line feed");
  // Longer than its own buffer: still whole.
  std::string path(3000, 'p');
  EXPECT_EQ(StderrOf([&] { WriteStderr("Using device: %s \n", path.c_str()); }), "Using device: " + path + " \n");
}
