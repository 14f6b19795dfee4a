#include "util/util.h"

#include <time.h>

#include <iostream>
#include <sstream>

void PrintError(const std::string& text)
{
  std::cerr << "ERROR: " << text << "\n";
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
  return static_cast<int64_t>(now.tv_sec) * 1000000 + (static_cast<int64_t>(now.tv_nsec) + 500) / 1000;
}
