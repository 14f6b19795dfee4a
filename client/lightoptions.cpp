#include "client/lightoptions.h"

#include "client/clientlibrary.h"
#include "flags/flagmanager.h"

#include <algorithm>

namespace
{

// More lights than any setup has: a light count above it counts as this
// many, so a library that reports nonsense (2,147,483,647) cannot keep the
// name search busy for a minute and more, deaf to a stop.
const int kMaxLights = 65536;

// The number of lights to search, from the count the library reports.
int LightCount(int reported)
{
  return std::clamp(reported, 0, kMaxLights);
}

std::string SyntaxError(const std::string& text)
{
  return "wrong option \"" + text + "\", syntax is [light:]option=value";
}

// The index of the light called name, or -1 when the library reports none.
int FindLight(void* handle, int nrlights, const std::string& name)
{
  for (int light = 0; light < nrlights; light++)
  {
    if (name == LibraryText(lumacast_getlightname(handle, light)))
      return light;
  }
  return -1;
}

}  // namespace

void ApplyLightOptions(void* handle)
{
  ApplyLightOptions(handle, g_flagmanager.m_lightoptions);
}

void ApplyLightOptions(void* handle, const std::vector<std::string>& options)
{
  int nrlights = LightCount(lumacast_getnrlights(handle));

  for (const std::string& option : options)
  {
    std::string text = option;
    int light = -1;

    size_t colon = text.find(':');
    if (colon != std::string::npos)
    {
      if (colon == text.size() - 1)
        throw SyntaxError(text);

      std::string name = text.substr(0, colon);
      text = text.substr(colon + 1);
      light = FindLight(handle, nrlights, name);
      if (light == -1)
        throw "light \"" + name + "\" used in option \"" + option + "\" doesn't exist";
    }

    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == text.size() - 1)
      throw SyntaxError(text);

    std::string setting = text.substr(0, equals) + " " + text.substr(equals + 1);
    if (!lumacast_setoption(handle, light, setting.c_str()))
      throw std::string(LibraryText(lumacast_geterror(handle)));
  }
}
