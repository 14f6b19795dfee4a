/*
 * Builds the whole text in one expression, with the device path as its only variable part.
 */
#pragma once
// The daemon's usage text as its users read it, for a device path.

#include <string>

inline std::string UsageText(const std::string& device = "/dev/amvideocap0")
{
  // Adjacent literals join before any + applies, so device is inserted once: "/dev/x" gives
  // "(defaults to /dev/x)".
  return "Usage: lumacast-aml\n"
         "\n"
         "  options:\n"
         "\n"
         "  -p  priority, from 0 to 255, default is 128\n"
         "  -s  address[:port], set the address and optional port to connect to\n"
         "  -o  add liblumacast option, syntax: [light:]option=value\n"
         "  -l  list liblumacast options\n"
         "  -f  fork\n"
         "  -d  <device> (defaults to " +
         device +
         ")\n"
         "  -g  try to find the settings.xml file from lumacast addon and return the cmdline to use its options\n"
         "\n";
}
