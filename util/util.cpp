/*
 * Writes messages to standard error, converts single characters and reads the monotonic clock.
 */
#include "util/util.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>

#include <iostream>
#include <sstream>

void PrintError(const std::string& text)
{
  std::cerr << "ERROR: " << text << "\n";
}

void WriteStderr(const char* format, ...)
{
  char text[256];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // vsnprintf returns the full length without the terminator: 255 characters still fit, 256 go to
  // the fallback.
  if (length >= 0 && length < static_cast<int>(sizeof(text)))
  {
    fwrite(text, 1, static_cast<size_t>(length), stderr);
    return;
  }
  // The first pass used up args, so it is started again.
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

std::string ToString(char c)
{
  std::stringstream stream;
  stream << c;
  std::string word;
  stream >> word;
  return word;
}

int64_t GetTimeUs()
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Adding 500 before dividing rounds: 1499 ns gives 1, 1500 ns gives 2.
  return static_cast<int64_t>(now.tv_sec) * 1000000 + (static_cast<int64_t>(now.tv_nsec) + 500) / 1000;
}
