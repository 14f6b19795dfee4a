#include "addon/addonsettings.h"
#include "addon/settingsfixture.h"
#include "addon/xmlscanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A newer-form file with one element whose text is given as it stands.
std::string NewFormElement(const std::string& id, const std::string& text)
{
  return "<settings version=\"2\">\n    <setting id=\"" + id + "\">" + text + "</setting>\n</settings>\n";
}

TEST(XmlScanner, NewFormCharacterReferences)
{
  const std::vector<CValueCase> cases = {
    {"a&amp;b&lt;c&gt;d&apos;e", "a&b<c>d'e"},
    {"&#65;&#x42;&#x6a;&#x6A;&#0000067;", "ABjjC"},
    {"caf&#233;", "caf\xC3\xA9"},
    {"&#x20AC;&#x1F4A1;&#x10FFFF;", "\xE2\x82\xAC\xF0\x9F\x92\xA1\xF4\x8F\xBF\xBF"},
    // Decoded characters that end a value end it as the bytes themselves do.
    {"ab&quot;cd", "ab"},
    {"ab&#34;cd", "ab"},
    {"ab&#32;-d", "ab"},
    {"ab&#x20;-d", "ab"},
    {"ab&#9;-d", "ab"},
    {"ab&#10;-d", "ab"},
    {"ab&#x0D;-d", "ab"},
    {"ab&#127;-d", "ab"},
    {"ab&#0;cd", "ab"},  // a decoded NUL ends the value, it hides nothing behind it
    {"ab&#x0;cd", "ab"},
    {"&#0;", ""},
    // Malformed references, and references to no character, end the text.
    {"ab&cd", "ab"},
    {"ab&", "ab"},
    {"ab&amp", "ab"},
    {"ab&nbsp;cd", "ab"},
    {"ab&AMP;cd", "ab"},
    {"ab&;cd", "ab"},
    {"ab&#;cd", "ab"},
    {"ab&#x;cd", "ab"},
    {"ab&#X41;cd", "ab"},
    {"ab&#1a;cd", "ab"},
    {"ab&#xg;cd", "ab"},
    {"ab&#-65;cd", "ab"},
    {"ab&# 65;cd", "ab"},
    {"ab&#xD800;cd", "ab"},
    {"ab&#xDFFF;cd", "ab"},
    {"ab&#x110000;cd", "ab"},
    {"ab&#1114112;cd", "ab"},
    {"ab&#99999999999999999999999999;cd", "ab"},
    {"ab&#x100000000000041;cd", "ab"},
    // The cut counts the decoded characters.
    {"&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&"
     "amp;",
     std::string(20, '&')},
  };
  for (const CValueCase& c : cases)
  {
    EXPECT_EQ(SettingElementValue(NewFormElement("movie_value", c.written), "movie_value"), c.value) << c.written;
  }
}

TEST(XmlScanner, OnlyTheHostMayBeLong)
{
  const std::string host253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                              "." + std::string(61, 'd');
  ASSERT_EQ(host253.size(), 253u);
  struct CLengthCase
  {
    std::string id;
    std::string written;
    std::string value;
  };
  const std::vector<CLengthCase> cases = {
    {"hostip", host253, host253},
    {"hostip", host253 + "e", host253},
    {"hostip", "kodi-living-room-lights.fritz.box tail", "kodi-living-room-lights.fritz.box"},
    {"hostport", "123456789012345678901234", "12345678901234567890"},
    {"movie_saturation", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
    {"movie_value", host253, host253.substr(0, 20)},
  };
  for (const CLengthCase& c : cases)
  {
    EXPECT_EQ(SettingElementValue(NewFormElement(c.id, c.written), c.id), c.value) << c.id;
  }
  EXPECT_EQ(CLumacastAddonSettings::getValueFromXmlBuffer(OldForm({{"hostip", host253}}), "hostip"),
            host253.substr(0, 20));
}

}  // namespace
