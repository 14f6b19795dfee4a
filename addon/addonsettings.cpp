#include "addon/addonsettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

const size_t kMaxFileBytes = 32000;
const size_t kMaxValueLength = 20;
const char kReadFailed[] = "Failed reading lumacast addon settings.xml";

// Closes a FILE* owned by a std::unique_ptr.
struct CFileCloser
{
  void operator()(FILE* file) const { fclose(file); }
};
using CFilePtr = std::unique_ptr<FILE, CFileCloser>;

// The value that starts at start: up to the first space or double quote, at
// most 20 characters, ending at end (or at the end of the text).
std::string CutValue(const std::string& text, size_t start, size_t end)
{
  end = std::min(end, text.size());
  if (start >= end)
    return "";
  size_t stop = text.find_first_of(" \"", start);
  stop = std::min({stop, end, start + kMaxValueLength});
  return text.substr(start, stop - start);
}

bool IsXmlSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t SkipXmlSpace(const std::string& text, size_t pos)
{
  while (pos < text.size() && IsXmlSpace(text[pos]))
    pos++;
  return pos;
}

// Whether text holds prefix at pos.
bool HasAt(const std::string& text, size_t pos, const char* prefix)
{
  return text.compare(pos, strlen(prefix), prefix) == 0;
}

// One start tag, read from its "<" by ReadStartTag.
struct CStartTag
{
  bool complete = false;     // the tag ends with ">" or "/>"
  bool selfclosing = false;  // the tag ends with "/>"
  size_t end = 0;            // position after the tag (or the end of the text)
  std::string name;
  std::string version;       // value of the version attribute
  std::string id;            // value of the id attribute
  bool hasid = false;
};

// Reads the start tag whose "<" is at pos: its name and the attributes
// "version" and "id" (quoted with " or '). A tag that breaks off or is
// malformed comes back incomplete, with end at the point where reading
// stopped (always past pos).
CStartTag ReadStartTag(const std::string& text, size_t pos)
{
  CStartTag tag;
  size_t p = pos + 1;
  size_t nameend = p;
  while (nameend < text.size() && !IsXmlSpace(text[nameend]) && text[nameend] != '>' && text[nameend] != '/')
    nameend++;
  tag.name = text.substr(p, nameend - p);
  p = nameend;
  tag.end = p;
  while (true)
  {
    p = SkipXmlSpace(text, p);
    tag.end = p;
    if (p >= text.size())
      return tag;
    if (text[p] == '>')
    {
      tag.complete = true;
      tag.end = p + 1;
      return tag;
    }
    if (text[p] == '/')
    {
      tag.complete = p + 1 < text.size() && text[p + 1] == '>';
      tag.selfclosing = tag.complete;
      tag.end = tag.complete ? p + 2 : p + 1;
      return tag;
    }
    size_t attrstart = p;
    while (p < text.size() && !IsXmlSpace(text[p]) && text[p] != '=' && text[p] != '>' && text[p] != '/')
      p++;
    std::string attr = text.substr(attrstart, p - attrstart);
    p = SkipXmlSpace(text, p);
    if (attr.empty() || p >= text.size() || text[p] != '=')
    {
      tag.end = std::max(p, attrstart + 1);
      return tag;
    }
    p = SkipXmlSpace(text, p + 1);
    if (p >= text.size() || (text[p] != '"' && text[p] != '\''))
    {
      tag.end = p;
      return tag;
    }
    size_t close = text.find(text[p], p + 1);
    if (close == std::string::npos)
    {
      tag.end = text.size();
      return tag;
    }
    std::string value = text.substr(p + 1, close - p - 1);
    if (attr == "version")
      tag.version = value;
    else if (attr == "id" && !tag.hasid)
    {
      tag.id = value;
      tag.hasid = true;
    }
    p = close + 1;
  }
}

// Position after the markup that starts at pos and ends with terminator, or
// the end of the text when it never ends.
size_t SkipPast(const std::string& text, size_t pos, const char* terminator)
{
  size_t found = text.find(terminator, pos);
  return found == std::string::npos ? text.size() : found + strlen(terminator);
}

// Position after the comment, processing instruction, CDATA section or
// document type declaration that starts at pos, or npos when pos holds none
// of them.
size_t SkipMarkup(const std::string& text, size_t pos)
{
  if (HasAt(text, pos, "<!--"))
    return SkipPast(text, pos + 4, "-->");
  if (HasAt(text, pos, "<?"))
    return SkipPast(text, pos + 2, "?>");
  if (HasAt(text, pos, "<![CDATA["))
    return SkipPast(text, pos + 9, "]]>");
  if (HasAt(text, pos, "<!"))
  {
    // A document type declaration, with an internal subset in brackets.
    size_t subset = text.find_first_of("[>", pos);
    if (subset != std::string::npos && text[subset] == '[')
      return SkipPast(text, SkipPast(text, subset, "]"), ">");
    return SkipPast(text, pos, ">");
  }
  return std::string::npos;
}

} // namespace

std::string CLumacastAddonSettings::SettingsFilePath()
{
  const char* home = getenv("HOME");
  if (home == nullptr)
    return "/storage/lumacast-aml.xml";
  return std::string(home) + "/.kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml";
}

void CLumacastAddonSettings::LoadFromFile()
{
  LoadFromPath(SettingsFilePath());
}

void CLumacastAddonSettings::LoadFromPath(const std::string& path)
{
  *this = CLumacastAddonSettings();

  CFilePtr file(fopen(path.c_str(), "rb"));
  if (!file)
    return;

  long size = -1;
  if (fseek(file.get(), 0, SEEK_END) == 0)
    size = ftell(file.get());
  if (size < 0 || fseek(file.get(), 0, SEEK_SET) != 0)
  {
    fputs(kReadFailed, stderr);
    return;
  }
  if (size == 0)
    return;

  size_t length = std::min(static_cast<size_t>(size), kMaxFileBytes);
  std::string block(length, '\0');
  bool read = fread(&block[0], length, 1, file.get()) == 1;
  file.reset();
  if (!read)
  {
    fputs(kReadFailed, stderr);
    return;
  }
  LoadFromText(block);
}

void CLumacastAddonSettings::LoadFromText(const std::string& content)
{
  std::string text = content.substr(0, content.find('\0'));
  auto lookup = IsVersion2Settings(text) ? GetValueFromSettingElement : getValueFromXmlBuffer;

  // A disable entry may be present; nothing depends on it.
  std::string disable = lookup(text, "lumdisable");
  bool disabled = disable == "true" || disable == "True";
  static_cast<void>(disabled);

  m_hostip = lookup(text, "hostip");
  m_hostport = lookup(text, "hostport");
  m_autospeed = lookup(text, "movie_autospeed");
  m_interpolation = lookup(text, "movie_interpolation");
  m_saturation = lookup(text, "movie_saturation");
  m_speed = lookup(text, "movie_speed");
  m_threshold = lookup(text, "movie_threshold");
  m_value = lookup(text, "movie_value");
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

std::string CLumacastAddonSettings::GetValueFromSettingElement(const std::string& text, const std::string& key)
{
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string::npos)
  {
    size_t skipped = SkipMarkup(text, pos);
    if (skipped != std::string::npos)
    {
      pos = skipped;
      continue;
    }
    CStartTag tag = ReadStartTag(text, pos);
    pos = tag.end;
    if (tag.name != "setting" || !tag.hasid || tag.id != key)
      continue;
    if (!tag.complete || tag.selfclosing)
      return "";
    return CutValue(text, tag.end, text.find('<', tag.end));
  }
  return "";
}

bool CLumacastAddonSettings::IsVersion2Settings(const std::string& text)
{
  size_t pos = 0;
  if (HasAt(text, 0, "\xEF\xBB\xBF"))
    pos = 3;
  while (true)
  {
    pos = SkipXmlSpace(text, pos);
    if (pos >= text.size() || text[pos] != '<')
      return false;
    size_t skipped = SkipMarkup(text, pos);
    if (skipped == std::string::npos)
      break;
    pos = skipped;
  }
  CStartTag root = ReadStartTag(text, pos);
  return root.complete && root.name == "settings" && root.version == "2";
}

std::string CLumacastAddonSettings::BuildCommandLine()
{
  std::string line = "-p 100";
  if (m_valid)
  {
    for (char& c : m_interpolation)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    line += " -s " + m_hostip + ":" + m_hostport + " -o autospeed=" + m_autospeed + " -o interpolation=" +
            m_interpolation + " -o saturation=" + m_saturation + " -o speed=" + m_speed + " -o threshold=" +
            m_threshold + " -o value=" + m_value;
  }
  return line;
}
