/*
 * Wraps std::from_chars and std::to_chars, which ignore the locale, and tightens what counts as a
 * number.
 */
#include "sim/lightproto/numbers.h"

#include <charconv>
#include <cmath>

namespace lightproto
{
bool ParseNumber(std::string_view text, double& value)
{
  if (text.empty() || text.front() == '+')
    return false;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
  // The end check refuses "1x"; isfinite refuses "nan" and "inf", which from_chars accepts.
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool ParseInt(std::string_view text, int& value)
{
  if (text.empty())
    return false;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, value, 10);
  return result.ec == std::errc() && result.ptr == end;
}

std::string FormatNumber(double value)
{
  // The shortest form of a double needs at most 24 characters, so to_chars cannot run out of room.
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}
}  // namespace lightproto
