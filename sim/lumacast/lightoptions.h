#pragma once
// The colour options of one light and their validation.
//
// Options and accepted values (all numbers decimal, fractions allowed):
//   speed         0-100  smoothing of colour changes, 100 = none     default 100
//   autospeed     0-100  extra speed for large changes, 0 = off      default 0
//   interpolation true, false, 1 or 0: smoothing follows elapsed time
//                 (per 100 ms) instead of frames                       default false
//   saturation    0-20   saturation gain, 1 = unchanged               default 1
//   value         0-20   brightness gain, 1 = unchanged               default 1
//   threshold     0-255  a colour whose brightest channel is below
//                        this turns black                             default 0

#include <string>
#include <string_view>

struct SLightOptions
{
  double speed = 100.0;
  double autospeed = 0.0;
  bool interpolation = false;
  double saturation = 1.0;
  double value = 1.0;
  double threshold = 0.0;
};

// The number of options and the one-line description of each, index 0 to
// OptionCount() - 1. OptionDescription answers "" for an index out of range.
int OptionCount();
const char* OptionDescription(int index);

// Splits "name value" at its first space. Returns false when there is no
// space (value missing).
bool SplitOptionText(std::string_view text, std::string_view& name, std::string_view& value);

// Checks value for the option name and, when it is accepted, stores it in
// options. Returns true, or false with error set to e.g.
// "option speed: value 500 out of range 0-100" or "unknown option \"foo\"".
bool ApplyOption(std::string_view name, std::string_view value, SLightOptions& options, std::string& error);

// True when name is a known option.
bool IsKnownOption(std::string_view name);

// The current value of the option name in options as text ("100", "true"),
// or false with error set for an unknown option.
bool FormatOption(std::string_view name, const SLightOptions& options, std::string& text, std::string& error);
