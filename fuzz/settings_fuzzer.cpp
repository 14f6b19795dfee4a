// Feeds arbitrary bytes to the add-on settings import as the text of the
// settings file, in either of its forms, and checks what every value may
// hold: at most 20 characters, no space, no double quote, and in the
// version 2 form nothing of the markup around it.

#include "addon/addonsettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

// Aborts unless the value keeps the limits of a scraped value.
void CheckValue(const std::string& value, bool version2)
{
  if (value.size() > 20 || value.find_first_of(" \"") != std::string::npos)
    abort();
  if (version2 && value.find('<') != std::string::npos)
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string content(reinterpret_cast<const char*>(data), size);
  CLumacastAddonSettings settings;
  settings.LoadFromText(content);
  bool version2 = CLumacastAddonSettings::IsVersion2Settings(content.substr(0, content.find('\0')));
  for (const std::string* value : {&settings.m_hostip, &settings.m_hostport, &settings.m_autospeed,
                                   &settings.m_interpolation, &settings.m_saturation, &settings.m_speed,
                                   &settings.m_threshold, &settings.m_value})
    CheckValue(*value, version2);
  std::string line = settings.BuildCommandLine();
  if (line.compare(0, 10, "-p 100 -s ") != 0)
    abort();
  return 0;
}
