#pragma once
// Locale-independent number parsing for protocol fields and option values.

#include <string>
#include <string_view>

namespace lightproto
{
// Parses the whole text as a decimal number (an optional "-", digits, an
// optional fraction and exponent). Returns false for an empty text, trailing
// characters, or a value that is not finite.
bool ParseNumber(std::string_view text, double& value);

// Parses the whole text as a decimal integer (optional "-"). Returns false for
// an empty text, trailing characters or a value outside int.
bool ParseInt(std::string_view text, int& value);

// The shortest decimal text that reads back as exactly value ("0.25", "1",
// "0.6666666666666666"), independent of the locale.
std::string FormatNumber(double value);
}  // namespace lightproto
