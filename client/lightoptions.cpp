#include "client/lightoptions.h"

#include "client/clientlibrary.h"
#include "client/lightoptionsyntax.h"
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

void ApplyLightOptions(void* handle, std::string* failed)
{
  ApplyLightOptions(handle, g_flagmanager.m_lightoptions, failed);
}

void ApplyLightOptions(void* handle, const std::vector<std::string>& options, std::string* failed)
{
  int nrlights = LightCount(lumacast_getnrlights(handle));

  for (const std::string& option : options)
  {
    if (failed)
      *failed = option;
    // The light is looked up before the "=" is examined.
    std::string lightname;
    std::string text;
    int light = -1;
    if (SplitLightName(option, lightname, text))
    {
      light = FindLight(handle, nrlights, lightname);
      if (light == -1)
        throw "light \"" + lightname + "\" used in option \"" + option + "\" doesn't exist";
    }

    std::string name;
    std::string value;
    SplitSetting(text, name, value);
    std::string setting = name + " " + value;
    if (!lumacast_setoption(handle, light, setting.c_str()))
      throw std::string(LibraryText(lumacast_geterror(handle)));
  }
}
