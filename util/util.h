#pragma once
// Small helpers shared by every part of the daemon.

#include <cstdint>
#include <string>

// Writes "ERROR: ", the text and a line feed to standard error (std::cerr).
void PrintError(const std::string& text);

// Turns one character into a one-character text: the character is written to a
// string stream and one whitespace-delimited word is read back, so a
// white-space character yields an empty text.
std::string ToString(char c);

// The monotonic clock (CLOCK_MONOTONIC) in microseconds, rounded to the
// nearest microsecond.
int64_t GetTimeUs();
