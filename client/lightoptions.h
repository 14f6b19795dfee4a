#pragma once
// Light options: texts of the form [light:]option=value given with -o.

#include <string>
#include <vector>

// Hands every option of the command line (g_flagmanager.m_lightoptions) to
// the client library for the connected handle: to all lights, or to the one
// light named before the first ":". The light count the library reports is
// taken as 0 when it is negative and as 65,536 above that. Raises a text
// (std::string) at the first option that is malformed, names a light the
// library does not report, or is refused by the library; the options before
// it have been applied; failed, when given, then holds the option's text.
void ApplyLightOptions(void* handle, std::string* failed = nullptr);

// The same for an explicit list of options.
void ApplyLightOptions(void* handle, const std::vector<std::string>& options, std::string* failed = nullptr);
