#pragma once
// The -g mode: the settings of the media centre's light add-on, scraped from
// its settings.xml and turned into a command line for this program.

#include <sys/types.h>

#include <string>
#include <vector>

class CLumacastAddonSettings
{
public:
  // Loads the file named by SettingsFilePath() for SettingsFileOwner(); see
  // LoadFromPath.
  void LoadFromFile();

  // Resets every field, then reads the file (ReadSettingsFile) and scrapes
  // it (LoadFromText). A file that is not read leaves m_valid false.
  void LoadFromPath(const std::string& path, uid_t owner);
  // The same for a file of this process's effective user.
  void LoadFromPath(const std::string& path);

  // Scrapes the text of a settings file that has been read: the text ends at
  // its first NUL byte; m_disabled is filled from the key "lumdisable" ("true"
  // or "True"), then every text field from its key, in declaration order, and
  // m_valid is set. Files whose root element is <settings version="2"> (the
  // form Kodi writes since version 18) take each value from the text of the
  // <setting> element with that exact id (SettingElementValue); every other
  // file is searched as plain text (getValueFromXmlBuffer).
  void LoadFromText(const std::string& content);

  // The value of one key by plain text search: after the first occurrence of
  // the key, the first "value", then the first "="; the value starts right
  // after the "=" (after a double quote that follows it) and is cut by
  // CutValue (up to the first space, double quote, control byte or DEL, at
  // most 20 characters, ending at the end of the text). Empty when the key,
  // "value" or "=" is not found. Nothing is unescaped.
  static std::string getValueFromXmlBuffer(const std::string& text, const std::string& key);

  // "-p 100" (kImportPriority; "-p 255", kIdlePriority, when m_valid and
  // m_disabled), followed, when m_valid, by " -s address:port" and the six
  // " -o name=value" options (kImportedOptions), in that order, each only
  // when it is set and the daemon's checks accept it where it is written
  // (CCommandLineBuilder): an address that holds ":" is written in brackets;
  // an empty value leaves its option out, an empty port or port 0 leaves
  // ":port" out (" -s host"), an empty address and port leave -s out, and an
  // empty address before a port stays (" -s :port"). What is set but refused
  // is left out the same way and named in m_leftout. Lower-cases
  // m_interpolation (A to Z only) in place first.
  std::string BuildCommandLine();

  bool m_valid = false;
  bool m_disabled = false;  // the add-on's "lumdisable" switch is on
  std::string m_hostip;
  std::string m_hostport;
  std::string m_autospeed;
  std::string m_interpolation;
  std::string m_saturation;
  std::string m_speed;
  std::string m_threshold;
  std::string m_value;
  // Filled by BuildCommandLine: one line for each value it left out although
  // it was set, naming the setting and why (CCommandLineBuilder::LeftOut).
  std::vector<std::string> m_leftout;
};

// One of the add-on's movie settings that become light options.
struct SImportedOption
{
  const char* key;   // the setting's id in the file
  const char* name;  // the light option's name on the command line
  std::string CLumacastAddonSettings::*field;
};

// The six imported options, in the order of the command line.
extern const SImportedOption kImportedOptions[6];
