#pragma once
// The -g mode: the settings of the media centre's light add-on, scraped from
// its settings.xml and turned into a command line for this program.

#include <sys/types.h>

#include <string>

class CLumacastAddonSettings
{
public:
  // The settings file: $HOME followed by
  // "/.kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml", or
  // "/storage/lumacast-aml.xml" when HOME is not set.
  static std::string SettingsFilePath();

  // No user: no file is read for it.
  static constexpr uid_t kNoOwner = static_cast<uid_t>(-1);

  // The user whose settings file is read: the owner of HOME (stat, links
  // followed), kNoOwner when HOME cannot be examined, and this process's
  // effective user when HOME is not set (the /storage file of a box, where
  // everything belongs to root).
  static uid_t SettingsFileOwner();

  // Loads the file named by SettingsFilePath() for SettingsFileOwner(); see
  // LoadFromPath.
  void LoadFromFile();

  // Resets every field, then reads at most the first 32000 bytes of the file
  // in one block and scrapes them (LoadFromText). Only a regular file that
  // belongs to owner (the file found after links are followed) is opened at
  // all, without blocking, and read. A file that cannot be found or opened,
  // or is empty, leaves m_valid false without a message. Anything else at the path
  // (a FIFO, a device, a directory, a file of another user), a file whose
  // size cannot be found or whose block read fails writes "Failed reading
  // lumacast addon settings.xml" (no line feed) to stderr and leaves m_valid
  // false. The file is always closed.
  void LoadFromPath(const std::string& path, uid_t owner);
  // The same for a file of this process's effective user.
  void LoadFromPath(const std::string& path);

  // Scrapes the text of a settings file that has been read: the text ends at
  // its first NUL byte; m_disabled is filled from the key "lumdisable" ("true"
  // or "True"), then every text field from its key, in declaration order, and
  // m_valid is set. Files whose root element is <settings version="2"> (the
  // form Kodi writes since version 18) take each value from the text of the
  // <setting> element with that exact id (GetValueFromSettingElement); every
  // other file is searched as plain text (getValueFromXmlBuffer).
  void LoadFromText(const std::string& content);

  // The value of one key by plain text search: after the first occurrence of
  // the key, the first "value", then the first "="; the value starts right
  // after the "=" (after a double quote that follows it) and runs up to the
  // first space, double quote, control byte (below 0x20) or DEL, at most 20
  // characters, ending at the end of the text. Empty when the key, "value" or
  // "=" is not found. Nothing is unescaped.
  static std::string getValueFromXmlBuffer(const std::string& text, const std::string& key);

  // The value of one key in the version 2 form: the text of the first
  // <setting> element whose id attribute is exactly the key (other attributes
  // change nothing), with its character references decoded (&amp; &lt; &gt;
  // &quot; &apos;, &#N; and &#xH;, UTF-8 encoded above 0x7f; the text ends at
  // a reference that is malformed or names no character), then cut as the
  // plain search cuts: up to the first space, double quote, control byte or
  // DEL, which decoded characters end the value as well, at most 20
  // characters, or 253 for "hostip" (a full host name). Empty for an empty
  // element (<setting id="x" /> or <setting id="x"></setting>) or when no
  // element carries that id.
  static std::string GetValueFromSettingElement(const std::string& text, const std::string& key);

  // Whether the root element of the text is <settings> with an attribute
  // version="2" (or '2'); an XML declaration, processing instructions,
  // comments, a document type and white space may come before it.
  static bool IsVersion2Settings(const std::string& text);

  // "-p 100" ("-p 255" when m_valid and m_disabled), followed, when m_valid,
  // by " -s host:port" and the six " -o name=value" options, in that order,
  // each only when it is set: an empty value leaves its option out, an empty
  // port leaves ":port" out (" -s host"), an empty address and port leave -s
  // out, and an empty address before a port stays (" -s :port").
  // Lower-cases m_interpolation (A to Z only) in place first.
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
};
