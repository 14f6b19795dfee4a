#include "addon/addonsettings.h"

#include "addon/commandlinebuilder.h"
#include "addon/settingsfile.h"
#include "addon/xmlscanner.h"
#include "client/valuesyntax.h"

#include <unistd.h>

#include <cctype>

const SImportedOption kImportedOptions[6] = {
  {"movie_autospeed", "autospeed", &CLumacastAddonSettings::m_autospeed},
  {"movie_interpolation", "interpolation", &CLumacastAddonSettings::m_interpolation},
  {"movie_saturation", "saturation", &CLumacastAddonSettings::m_saturation},
  {"movie_speed", "speed", &CLumacastAddonSettings::m_speed},
  {"movie_threshold", "threshold", &CLumacastAddonSettings::m_threshold},
  {"movie_value", "value", &CLumacastAddonSettings::m_value},
};

void CLumacastAddonSettings::LoadFromFile()
{
  LoadFromPath(SettingsFilePath(), SettingsFileOwner());
}

void CLumacastAddonSettings::LoadFromPath(const std::string& path)
{
  LoadFromPath(path, geteuid());
}

void CLumacastAddonSettings::LoadFromPath(const std::string& path, uid_t owner)
{
  *this = CLumacastAddonSettings();
  std::string content;
  if (ReadSettingsFile(path, owner, content))
    LoadFromText(content);
}

void CLumacastAddonSettings::LoadFromText(const std::string& content)
{
  std::string text = content.substr(0, content.find('\0'));
  auto lookup = IsVersion2Settings(text) ? SettingElementValue : getValueFromXmlBuffer;

  std::string disable = lookup(text, "lumdisable");
  m_disabled = disable == "true" || disable == "True";

  m_hostip = lookup(text, "hostip");
  m_hostport = lookup(text, "hostport");
  for (const SImportedOption& option : kImportedOptions)
    this->*option.field = lookup(text, option.key);
  m_valid = true;
}

std::string CLumacastAddonSettings::getValueFromXmlBuffer(const std::string& text, const std::string& key)
{
  size_t p = text.find(key);
  if (p == std::string::npos)
    return "";
  p = text.find("value", p);
  if (p == std::string::npos)
    return "";
  p = text.find('=', p);
  if (p == std::string::npos)
    return "";
  size_t start = p + 1;
  if (start < text.size() && text[start] == '"')
    start++;
  return CutValue(text, start, text.size());
}

std::string CLumacastAddonSettings::BuildCommandLine()
{
  // A disabled add-on keeps the daemon at priority 255, where the light
  // server never shows it, so switching the lights off in the add-on switches
  // off the video-driven lights too.
  CCommandLineBuilder line(m_valid && m_disabled ? kIdlePriority : kImportPriority);
  m_leftout.clear();
  if (!m_valid)
    return line.Line();

  for (char& c : m_interpolation)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));

  // Only what is set, and what the daemon accepts, goes into the line: the
  // daemon refuses "-s host:", "-s ::1:19444", "-s host:99999", "-o speed="
  // and takes "-o saturation=1:5" for an option of a light "saturation=1",
  // so an emptied or mistyped field in the add-on, a key that an older add-on
  // lacks or a file caught while it is rewritten would otherwise end every
  // start with status 1 and leave the lights off until the file is mended.
  // What is left out keeps the library's own default.
  line.AddServer("hostip", m_hostip, "hostport", m_hostport);
  for (const SImportedOption& option : kImportedOptions)
    line.AddLightOption(option.key, option.name, this->*option.field);
  m_leftout = line.LeftOut();
  return line.Line();
}
