#include "client/lightoptionsyntax.h"

std::string LightOptionSyntaxError(const std::string& text)
{
  return "wrong option \"" + text + "\", syntax is [light:]option=value";
}

bool SplitLightName(const std::string& option, std::string& light, std::string& rest)
{
  size_t colon = option.find(':');
  if (colon == std::string::npos)
  {
    rest = option;
    return false;
  }
  // A colon was found, so option is not empty and size() - 1 cannot wrap.
  if (colon == option.size() - 1)
    throw LightOptionSyntaxError(option);
  light = option.substr(0, colon);
  rest = option.substr(colon + 1);
  return true;
}

void SplitSetting(const std::string& text, std::string& name, std::string& value)
{
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == text.size() - 1)
    throw LightOptionSyntaxError(text);
  name = text.substr(0, equals);
  value = text.substr(equals + 1);
}

bool IsOptionForAllLights(const std::string& option, std::string& light)
{
  std::string rest;
  if (SplitLightName(option, light, rest))
    return false;
  std::string name;
  std::string value;
  SplitSetting(rest, name, value);
  return true;
}
