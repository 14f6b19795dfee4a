#include "addon/xmlscanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{

// Whether the byte ends a value: a space, a double quote, a control byte
// (below 0x20) or DEL. The printed command line is split into words by the
// shell of the service unit, so a tab or line feed kept in a value would
// smuggle further options onto the daemon's command line.
bool EndsValue(char c)
{
  unsigned char byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == '"' || byte == 0x7f;
}

// Appends the UTF-8 form of a code point (at most 0x10FFFF) to out.
void AppendUtf8(std::string& out, uint32_t code)
{
  if (code < 0x80)
  {
    out += static_cast<char>(code);
  }
  else if (code < 0x800)
  {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  else if (code < 0x10000)
  {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  else
  {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The code point of the numeric reference body (what follows "&#" up to the
// ";"): decimal digits, or "x" and hexadecimal digits. False when the body
// is malformed or names no character (0 is a character here: it comes back
// as such and ends the value like any control byte).
bool ParseNumericReference(const std::string& body, uint32_t& code)
{
  bool hex = !body.empty() && body[0] == 'x';
  size_t first = hex ? 1 : 0;
  if (first >= body.size())
    return false;
  const uint32_t kOutOfRange = 0x110000;
  code = 0;
  for (size_t i = first; i < body.size(); i++)
  {
    char c = body[i];
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    code = std::min(code * (hex ? 16 : 10) + digit, kOutOfRange);
  }
  return code < kOutOfRange && !(code >= 0xD800 && code <= 0xDFFF);
}

// The text between start and end with its character references decoded:
// &amp; &lt; &gt; &quot; &apos;, &#N; and &#xH; (UTF-8 encoded above 0x7f).
// The text ends at a reference that is malformed (no ";", an unknown name,
// a bad digit) or names no character (a surrogate, above 0x10FFFF): nothing
// that cannot be decoded is passed on as it stands.
std::string DecodeReferences(const std::string& text, size_t start, size_t end)
{
  struct CNamedReference
  {
    const char* name;
    char character;
  };
  static const CNamedReference kNamed[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
  };

  std::string out;
  size_t pos = start;
  while (pos < end)
  {
    size_t amp = text.find('&', pos);
    if (amp == std::string::npos || amp >= end)
      amp = end;
    out.append(text, pos, amp - pos);
    if (amp == end)
      break;
    size_t semicolon = text.find(';', amp + 1);
    if (semicolon == std::string::npos || semicolon >= end)
      break;
    std::string body = text.substr(amp + 1, semicolon - amp - 1);
    bool known = false;
    if (!body.empty() && body[0] == '#')
    {
      uint32_t code;
      known = ParseNumericReference(body.substr(1), code);
      if (known)
        AppendUtf8(out, code);
    }
    else
    {
      for (const CNamedReference& named : kNamed)
      {
        if (body == named.name)
        {
          out += named.character;
          known = true;
        }
      }
    }
    if (!known)
      break;
    pos = semicolon + 1;
  }
  return out;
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
  std::string version;  // value of the version attribute
  std::string id;       // value of the id attribute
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

}  // namespace

std::string SettingElementValue(const std::string& text, const std::string& key)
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
    std::string decoded = DecodeReferences(text, tag.end, std::min(text.find('<', tag.end), text.size()));
    return CutValue(decoded, 0, decoded.size(), key == "hostip" ? kMaxHostLength : kMaxValueLength);
  }
  return "";
}

bool IsVersion2Settings(const std::string& text)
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

std::string CutValue(const std::string& text, size_t start, size_t end, size_t maxlength)
{
  end = std::min(end, text.size());
  size_t stop = start;
  while (stop < end && stop - start < maxlength && !EndsValue(text[stop]))
    stop++;
  return start >= end ? "" : text.substr(start, stop - start);
}
