#pragma once
// Small helpers shared by every part of the daemon.

#include <cstdint>
#include <string>

// Writes "ERROR: ", the text and a line feed to standard error (std::cerr).
void PrintError(const std::string& text);

// Writes a printf-style message to standard error (stdio's stderr) in one
// write, as fprintf(stderr, ...) would, but without the buffer of several
// kilobytes that the C library puts on the stack to format for an
// unbuffered stream: the message is formatted in a small buffer of its own,
// and only one that does not fit it is left to fprintf.
void WriteStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Turns one character into a one-character text: the character is written to a
// string stream and one whitespace-delimited word is read back, so a
// white-space character yields an empty text.
std::string ToString(char c);

// The monotonic clock (CLOCK_MONOTONIC) in microseconds, rounded to the
// nearest microsecond.
int64_t GetTimeUs();
