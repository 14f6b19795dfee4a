// Feeds arbitrary bytes to the add-on settings import as the text of the
// settings file, in either of its forms, and checks what every value may
// hold: at most 20 characters (253 for the host in the version 2 form), and
// no byte that would split or end a word of the command line: no space, no
// double quote, no control byte, no DEL, whether written as it stands or as
// a character reference. The command line carries only what is set and
// what the daemon's own checks accept: its words parse with the flag
// manager into exactly the address, port and light options expected, and
// each value that was set but left out is named in one line.

#include "addon/addonsettings.h"
#include "addon/xmlscanner.h"
#include "client/lightoptionsyntax.h"
#include "client/valuesyntax.h"
#include "flags/flagmanager.h"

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

// Aborts unless the command line carries only what is set and the daemon
// accepts: the priority; -s when the address or the port is kept, the port
// when the -s check takes it and it is not 0 (nor, after a bracketed
// address, holds "[", "]" or ":"), the address unless it must go in
// brackets (it holds ":" or starts with "[") and holds "[" or "]" or a ":"
// after its first "%"; each -o option whose
// value is set and holds no ":" (which would make a light's name of what is
// before it). The words must parse with the flag manager into just that,
// each -o text must be an option for all lights by the light option syntax,
// and every value left out although set is named once on stderr's list.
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
  for (const std::string& word : words)
  {
    if (word.empty())
      abort();
  }

  int port = -1;
  bool portread = !hostport.empty() && ReadPort(hostport, port);
  bool bracketed = hostip.find(':') != std::string::npos || (!hostip.empty() && hostip[0] == '[');
  size_t percent = hostip.find('%');
  bool addresskept = !hostip.empty() && !(bracketed && (hostip.find_first_of("[]") != std::string::npos ||
                                                        (percent != std::string::npos &&
                                                         hostip.find(':', percent) != std::string::npos)));
  // Port 0 is left out silently; after brackets a port text holds no "[", "]" or ":".
  bool portfits = !(addresskept && bracketed && hostport.find_first_of("[]:") != std::string::npos);
  bool portkept = portread && port != 0 && portfits;
  size_t leftout = (!hostport.empty() && (!portread || (port != 0 && !portfits))) +
                   (!hostip.empty() && !addresskept);
  std::vector<std::string> options;
  for (const SImportedOption& option : kImportedOptions)
  {
    const std::string& value = settings.*option.field;
    if (value.empty())
      continue;
    if (value.find(':') == std::string::npos)
      options.push_back(std::string(option.name) + "=" + value);
    else
      leftout++;
  }
  if (settings.m_leftout.size() != leftout)
    abort();
  for (const std::string& note : settings.m_leftout)
  {
    if (note.compare(0, 8, "Setting ") != 0 || note.back() != '\n' || note.find('\n') != note.size() - 1)
      abort();
  }

  std::vector<char*> argv = {const_cast<char*>("lumacast-aml")};
  for (std::string& word : words)
    argv.push_back(&word[0]);
  argv.push_back(nullptr);
  CFlagManagerAML flags;
  try
  {
    flags.ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  }
  catch (const std::string&)
  {
    abort();
  }
  bool server = addresskept || portkept;
  if (words.size() < 2 || words[0] != "-p" ||
      flags.m_priority != (settings.m_disabled ? kIdlePriority : kImportPriority) ||
      (flags.m_address != nullptr) != server || (server && flags.m_address != (addresskept ? hostip : "")) ||
      flags.m_port != (portkept ? port : -1) || flags.m_lightoptions != options ||
      words.size() != 2 + (server ? 2 : 0) + 2 * options.size())
    abort();
  for (const std::string& option : flags.m_lightoptions)
  {
    std::string light;
    try
    {
      if (!IsOptionForAllLights(option, light))
        abort();
    }
    catch (const std::string&)
    {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string content(reinterpret_cast<const char*>(data), size);
  CLumacastAddonSettings settings;
  settings.LoadFromText(content);
  bool version2 = IsVersion2Settings(content.substr(0, content.find('\0')));
  CheckValue(settings.m_hostip, version2 ? 253 : 20);
  CheckValue(settings.m_hostport, 20);
  for (const SImportedOption& option : kImportedOptions)
    CheckValue(settings.*option.field, 20);
  CheckLine(settings);
  return 0;
}
