/*
 * Validates, stores and prints colour options from one table, g_options, which holds each option's
 * name, description, range and target field. ApplyOption and FormatOption look the name up there
 * and reach the field through the row, so neither has a branch per number option. SplitOptionText
 * only cuts the text and judges neither half; an unknown name or bad value is caught by
 * ApplyOption.
 */
#include "sim/lumacast/lightoptions.h"

#include "sim/lightproto/numbers.h"

#include <iterator>

namespace
{
struct SOptionInfo
{
  const char* name;
  const char* description;
  double min;
  double max;
  // Says which field of SLightOptions the row reads and writes. Null sends ApplyOption and
  // FormatOption straight to the interpolation field, so a second true/false option would need
  // more than a new row.
  double SLightOptions::*number;  // null for the true/false option
};

// The row order is visible to callers as the index of OptionDescription. OptionCount follows the
// table's size, and a new number option needs just a field and a row here.
const SOptionInfo g_options[] = {
  {"speed", "speed: 0-100, smoothing of colour changes, 100 = none (default 100)", 0, 100, &SLightOptions::speed},
  {"autospeed", "autospeed: 0-100, extra speed for large colour changes, 0 = off (default 0)", 0, 100,
   &SLightOptions::autospeed},
  {"interpolation",
   "interpolation: true/false/1/0, smoothing follows elapsed time instead of frames (default false)", 0, 1,
   nullptr},
  {"saturation", "saturation: 0-20, saturation gain, 1 = unchanged (default 1)", 0, 20,
   &SLightOptions::saturation},
  {"value", "value: 0-20, brightness gain, 1 = unchanged (default 1)", 0, 20, &SLightOptions::value},
  {"threshold", "threshold: 0-255, colours whose brightest channel is below it turn black (default 0)", 0, 255,
   &SLightOptions::threshold},
};

// The match is exact, including case. The pointer leads into the static table and stays valid for
// the whole run.
const SOptionInfo* FindOption(std::string_view name)
{
  for (const SOptionInfo& info : g_options)
    if (name == info.name)
      return &info;
  return nullptr;
}
}  // namespace

int OptionCount()
{
  return static_cast<int>(std::size(g_options));
}

const char* OptionDescription(int index)
{
  if (index < 0 || index >= OptionCount())
    return "";
  return g_options[index].description;
}

// Both results are views into text and last only as long as its storage; on false they are left
// untouched. Further spaces stay in the value, so "speed  5" with two spaces gives " 5".
bool SplitOptionText(std::string_view text, std::string_view& name, std::string_view& value)
{
  size_t space = text.find(' ');
  if (space == std::string_view::npos)
    return false;
  name = text.substr(0, space);
  value = text.substr(space + 1);
  return true;
}

bool IsKnownOption(std::string_view name)
{
  return FindOption(name) != nullptr;
}

// The field is written only after its checks have passed, so a refused value leaves options as
// they were.
bool ApplyOption(std::string_view name, std::string_view value, SLightOptions& options, std::string& error)
{
  const SOptionInfo* info = FindOption(name);
  if (info == nullptr)
  {
    error = "unknown option \"" + std::string(name) + "\"";
    return false;
  }
  std::string prefix = "option " + std::string(name) + ": value ";
  if (info->number == nullptr)
  {
    if (value == "true" || value == "1")
      options.interpolation = true;
    else if (value == "false" || value == "0")
      options.interpolation = false;
    else
    {
      error = prefix + "\"" + std::string(value) + "\" is not one of true, false, 1, 0";
      return false;
    }
    return true;
  }
  // Parsing comes before the range check, so empty text, "12abc" and "inf" are reported as not a
  // number rather than as out of range.
  double number = 0.0;
  if (!lightproto::ParseNumber(value, number))
  {
    error = prefix + "\"" + std::string(value) + "\" is not a number";
    return false;
  }
  // Both ends are accepted: speed 0 and 100 pass. The message repeats the value as the caller
  // spelled it.
  if (number < info->min || number > info->max)
  {
    error = prefix + std::string(value) + " out of range " + lightproto::FormatNumber(info->min) + "-" +
            lightproto::FormatNumber(info->max);
    return false;
  }
  options.*(info->number) = number;
  return true;
}

bool FormatOption(std::string_view name, const SLightOptions& options, std::string& text, std::string& error)
{
  const SOptionInfo* info = FindOption(name);
  if (info == nullptr)
  {
    error = "unknown option \"" + std::string(name) + "\"";
    return false;
  }
  // The text comes from the stored value, not from what was typed: interpolation "1" reads back as
  // "true" and threshold "1e1" as "10".
  if (info->number == nullptr)
    text = options.interpolation ? "true" : "false";
  else
    text = lightproto::FormatNumber(options.*(info->number));
  return true;
}
