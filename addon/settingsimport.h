#pragma once
// The -g mode as a whole: the add-on's settings become one command line on
// standard output.

#include <cstdio>
#include <string>

// Writes line to out, without a line feed, and flushes it. Returns 0 when
// the whole line was written; otherwise writes "ERROR: " and the reason (the
// system's error text) to stderr and returns 1, so that nobody takes a lost
// or half-written line for the add-on's settings.
int WriteCommandLine(FILE* out, const std::string& line);

// Loads the add-on settings file (CLumacastAddonSettings::LoadFromFile),
// writes a line to stderr for each value the command line leaves out
// although it is set, and writes the command line to standard output
// (WriteCommandLine). Returns the exit status: 0, or 1 when the line could
// not be written whole.
int RunSettingsImport();
