// Feeds arbitrary bytes to the add-on settings import as the text of the
// settings file, in either of its forms, and checks what every value may
// hold: at most 20 characters (253 for the host in the version 2 form), and
// no byte that would split or end a word of the command line: no space, no
// double quote, no control byte, no DEL, whether written as it stands or as
// a character reference.

#include "addon/addonsettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

// Aborts unless the value keeps the limits of a scraped value.
void CheckValue(const std::string& value, size_t maxlength)
{
  if (value.size() > maxlength)
    abort();
  for (char c : value)
  {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == '"' || byte == 0x7f)
      abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string content(reinterpret_cast<const char*>(data), size);
  CLumacastAddonSettings settings;
  settings.LoadFromText(content);
  bool version2 = CLumacastAddonSettings::IsVersion2Settings(content.substr(0, content.find('\0')));
  CheckValue(settings.m_hostip, version2 ? 253 : 20);
  for (const std::string* value : {&settings.m_hostport, &settings.m_autospeed, &settings.m_interpolation,
                                   &settings.m_saturation, &settings.m_speed, &settings.m_threshold,
                                   &settings.m_value})
    CheckValue(*value, 20);
  std::string line = settings.BuildCommandLine();
  if (line.compare(0, 10, settings.m_disabled ? "-p 255 -s " : "-p 100 -s ") != 0)
    abort();
  return 0;
}
