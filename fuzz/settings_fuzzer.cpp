// Feeds arbitrary bytes to the add-on settings import as the text of the
// settings file, in either of its forms, and checks what every value may
// hold: at most 20 characters (253 for the host in the version 2 form), and
// no byte that would split or end a word of the command line: no space, no
// double quote, no control byte, no DEL, whether written as it stands or as
// a character reference. The command line carries only what is set.

#include "addon/addonsettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

// Aborts unless the command line carries only what is set, in words that
// the daemon accepts: the priority; -s only when the address or the port is
// set, with ":port" only when the port is; each -o option only with a value.
void CheckLine(CLumacastAddonSettings& settings)
{
  std::string hostip = settings.m_hostip;
  std::string hostport = settings.m_hostport;
  std::string line = settings.BuildCommandLine();
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t space; (space = line.find(' ', start)) != std::string::npos; start = space + 1)
    words.push_back(line.substr(start, space - start));
  words.push_back(line.substr(start));

  if (words.size() < 2 || words.size() % 2 != 0 || words[0] != "-p" ||
      words[1] != (settings.m_disabled ? "255" : "100"))
    abort();
  size_t next = 2;
  if (!hostip.empty() || !hostport.empty())
  {
    if (words.size() < 4 || words[2] != "-s" || words[3] != (hostport.empty() ? hostip : hostip + ":" + hostport))
      abort();
    next = 4;
  }
  for (; next < words.size(); next += 2)
  {
    size_t equals = words[next + 1].find('=');
    if (words[next] != "-o" || equals == std::string::npos || equals + 1 == words[next + 1].size())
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
  CheckLine(settings);
  return 0;
}
