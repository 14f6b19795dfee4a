#pragma once
// Locale-independent number parsing for protocol fields and option values.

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
} // namespace lightproto
