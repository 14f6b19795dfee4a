/*
 * Checks how the text of a settings file turns into fields and then into a command line. Two tests
 * go through real files, so the reader's size cap and its failed reads take part; the others hand
 * text to LoadFromText or call the plain search directly. A load has to come before
 * BuildCommandLine, which gives only the priority for an object that holds no valid settings.
 * Several tables write the same entries in both the older and the newer form, because each form
 * has its own lookup and the results must still agree.
 */
#include "addon/addonsettings.h"
#include "addon/settingsfixture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

// A file read whole in which nothing is set: only the priority is printed.
const char kEmptyLine[] = "-p 100";

// A file in which the entry of movie_value starts after the first 32000
// bytes and the value of movie_threshold straddles byte 32000.
std::string LongFile()
{
  // Both entries are taken out before being added again further down: the plain search stops at
  // the first occurrence of a key, so an earlier copy would hide the late one.
  std::string text = OldForm(Without(Without(FullEntries(), "movie_value"), "movie_threshold"));
  const std::string threshold = "<setting id=\"movie_threshold\" value=\"12345678\" />\n";
  const size_t valueat = threshold.find("12345678");
  // The 7 is the length of "<!--" plus "-->", and valueat is 37, so the dots fill the text up to
  // byte 31998 - 37 = 31961, where the threshold entry begins. The arithmetic is unsigned: entries
  // too long for that room would wrap the count to a huge number and the string constructor would
  // throw.
  text += "<!--" + std::string(31998 - valueat - text.size() - 7, '.') + "-->";
  text += threshold;  // its value starts at byte 31998
  // Lies wholly past the cap, so the expected line has no value option, while the threshold keeps
  // bytes 31998 and 31999 only: "12" of "12345678".
  text += "<setting id=\"movie_value\" value=\"1.0\" />\n";
  return text;
}

struct CFileCase
{
  const char* name;
  // A std::string rather than a char pointer, since some cases carry a NUL byte that must reach
  // the file.
  std::string content;
  std::string line;
};

// The bare "-p 100" is reached in two ways: a file of size 0 counts as not read and leaves m_valid
// false, while a leading NUL or a text without keys loads as valid with every field empty.
TEST(AddonSettings, CommandLineFromFileText)
{
  std::string nul = OldForm(FullEntries());
  // Cuts the text just before the last option's entry, so only that option may vanish from the
  // line.
  nul.insert(nul.find("<setting id=\"movie_value\""), 1, '\0');
  std::string overlong = OldForm(With(FullEntries(), "hostip", "abcdefghijklmnopqrstuvwxyz"));
  // Ids that contain a wanted key, placed before the real one: a plain search for "movie_speed"
  // would stop at "movie_speed_extra" and give 99, where the exact id gives 60.
  std::string trap = "<settings version=\"2\">\n"
                     "    <setting id=\"hostip\">10.0.0.7</setting>\n"
                     "    <setting id=\"movie_speed_extra\">99</setting>\n"
                     "    <setting id=\"xmovie_speed\">98</setting>\n"
                     "    <setting id=\"movie_speed\">60</setting>\n"
                     "    <setting id=\"movie_valuex\" value=\"7\">7</setting>\n"
                     "    <setting id=\"movie_value\">1.0</setting>\n"
                     "</settings>\n";

  // The last case shows what plain search does to element text. From "hostport" the next "value"
  // is the one inside "movie_value", and the next "=" belongs to id="movie_speed", so the port
  // becomes "movie_speed" and is refused. The key "movie_value" contains "value" itself and ends
  // at the same place, but a light option may hold that text, hence "-o value=movie_speed".
  const std::vector<CFileCase> cases = {
    {"old form", OldForm(FullEntries()), kFullLine},
    {"missing key", OldForm(Without(FullEntries(), "hostip")),
     "-p 100 -s :812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 -o threshold=20 "
     "-o value=1.0"},
    {"value over 20 characters", overlong,
     "-p 100 -s abcdefghijklmnopqrst:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
     "-o threshold=20 -o value=1.0"},
    {"unquoted values end at a space or the end of the text",
     "<setting id=\"hostip\" value=10.0.0.7 /><setting id=\"hostport\" value=812", "-p 100 -s 10.0.0.7:812"},
    {"interpolation lower-cased, A to Z only", OldForm(With(FullEntries(), "movie_interpolation", "TrUE\xC9")),
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true\xC9 -o saturation=1.5 -o speed=60 "
     "-o threshold=20 -o value=1.0"},
    {"only the first 32000 bytes", LongFile(),
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
     "-o threshold=12"},
    {"text ends at a NUL byte", nul,
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
     "-o threshold=20"},
    {"NUL byte first", std::string(1, '\0') + OldForm(FullEntries()), kEmptyLine},
    {"no keys at all", "<settings />\n", kEmptyLine},
    {"empty file", "", "-p 100"},
    {"new form", NewForm(FullEntries()), kFullLine},
    {"new form, ids that hold a key", trap, "-p 100 -s 10.0.0.7 -o speed=60 -o value=1.0"},
    {"new form, declaration, comments, single quotes, other attributes",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
     "<!-- <setting id=\"hostip\">1.1.1.1</setting> -->\r\n"
     "<settings\n  xmlns:x='urn:x' version = '2' >\n"
     "<setting id='hostip'>10.0.0.7</setting><!-- <setting id=\"hostport\">1</setting> -->"
     "<setting default=\"true\" id=\"hostport\" >812</setting>"
     "<setting id=\"movie_autospeed\">0 1</setting>"
     "<setting id=\"movie_interpolation\">True\"x</setting>"
     "<setting id=\"movie_saturation\">abcdefghijklmnopqrstuvwxyz</setting>"
     "<setting id=\"movie_speed\" />"
     "<setting id=\"movie_threshold\"></setting>"
     "<setting id=\"movie_value\">1.0",
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=abcdefghijklmnopqrst "
     "-o value=1.0"},
    {"new form, broken off inside a tag",
     "<settings version=\"2\"><setting id=\"hostport\">812</setting><setting id=\"hostip\"", "-p 100 -s :812"},
    {"new form, malformed tags are passed over",
     "<settings version=\"2\"><setting id=hostip>1</setting><setting =\"x\"><setting id=\"hostip>2</setting>"
     "</setting id=\"hostport\">3<setting id=\"hostport\" id=\"hostip\">812</setting><settingid=\"movie_speed\">4"
     "</setting><setting id=\"movie_speed\">60",
     "-p 100 -s :812 -o speed=60"},
    {"root tag not closed keeps the plain search",
     "<settings version=\"2\"\n<setting id=\"movie_value\" value=\"7\">1</setting>", "-p 100 -o value=7"},
    {"version 2 only in a comment keeps the plain search",
     "<!-- <settings version=\"2\"> -->\n" + OldForm(FullEntries()), kFullLine},
    {"another version keeps the plain search",
     "<settings version=\"3\"><setting id=\"hostport\">812</setting><setting id=\"movie_value\">1</setting>"
     "<setting id=\"movie_speed\" value=\"60\"/></settings>",
     "-p 100 -o speed=60 -o value=movie_speed"},
  };

  CTempDir dir;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Loaded from disk because the cut at 32000 bytes is made while reading; LoadFromText alone
    // would see the whole of LongFile().
    CLoadResult result = LoadPath(dir.Write("settings.xml", c.content));
    EXPECT_EQ(result.line, c.line);
    // An empty file is turned away without a message, and a refused value is only recorded in
    // m_leftout, so stderr stays empty in all these cases.
    EXPECT_EQ(result.stderrtext, "");
  }
}

TEST(AddonSettings, PlainSearchRules)
{
  struct CSearchCase
  {
    std::string text;
    std::string key;
    std::string value;
  };
  // The search only moves forward, so "value=1 hostip" gives nothing, and neither does "k=1
  // value", whose "=" comes too early. In "valuevalue==2" the first "=" ends the search and the
  // second is already part of the value. A text that stops right after "=" or after the opening
  // quote must give an empty value without reading past its end.
  const std::vector<CSearchCase> cases = {
    {"k value=\"abc\" x", "k", "abc"},
    {"k value=abc def", "k", "abc"},
    {"k value=\"\"", "k", ""},
    {"k value=", "k", ""},
    {"k value=\"", "k", ""},
    {"k value =  x", "k", ""},  // starts right after the "=", so at a space
    {"k value=a\tb", "k", "a"},
    {"k=1 value", "k", ""},
    {"id=\"movie_value\" value=\"1.0\"", "movie_value", "1.0"},
    {"xhostipx valuevalue==2", "hostip", "=2"},
    {"value=1 hostip", "hostip", ""},
    {"hostip", "hostip", ""},
    {"", "hostip", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CLumacastAddonSettings::getValueFromXmlBuffer(c.text, c.key), c.value) << c.text;
}

TEST(AddonSettings, LoadingAgainStartsAfresh)
{
  CTempDir dir;
  CLumacastAddonSettings settings;
  // The same object is used for both loads, so that anything left over from the first would show
  // up after the second.
  settings.LoadFromPath(dir.Write("settings.xml", OldForm(FullEntries())));
  EXPECT_EQ(settings.BuildCommandLine(), kFullLine);
  // No such file exists, so the read fails; the fields are empty afterwards because LoadFromPath
  // resets the object before it tries to read.
  settings.LoadFromPath(dir.Path() + "/none.xml");
  EXPECT_FALSE(settings.m_valid);
  EXPECT_EQ(settings.m_hostip, "");
  EXPECT_EQ(settings.BuildCommandLine(), "-p 100");
}

// In both forms a value ends at every byte that a shell would take as a word
// boundary or that has no business in a command line.
TEST(AddonSettings, ControlBytesEndAValue)
{
  // Where char is signed, 0x80 and 0xff compare as negative and would look like control bytes; the
  // last case guards against a cut that forgets this. A value that starts with a tab is empty, not
  // skipped ahead to the next word.
  const std::vector<CValueCase> cases = {
    {"10.0.0.7\t-d\t/dev/sda", "10.0.0.7"},
    {"10.0.0.7\n-d\n/dev/sda", "10.0.0.7"},
    {"10.0.0.7\r-d", "10.0.0.7"},
    {"10.0.0.7\x01-d", "10.0.0.7"},
    {"10.0.0.7\x1f-d", "10.0.0.7"},
    {"10.0.0.7\x0b-d", "10.0.0.7"},
    {"10.0.0.7\x7f-d", "10.0.0.7"},
    {"\t-d /dev/sda", ""},
    {"10.0.0.7\x80\xff", "10.0.0.7\x80\xff"},  // bytes above DEL stay
  };
  for (const CValueCase& c : cases)
  {
    // PrintToString escapes the control bytes, which would otherwise garble the trace.
    SCOPED_TRACE(testing::PrintToString(c.written));
    for (const std::string& text :
         {OldForm(With(FullEntries(), "hostip", c.written)), NewForm(With(FullEntries(), "hostip", c.written))})
    {
      CLumacastAddonSettings settings;
      settings.LoadFromText(text);
      EXPECT_EQ(settings.m_hostip, c.value);
      // The rest of the broken-off value must not disturb the lookup of the next key.
      EXPECT_EQ(settings.m_hostport, "812");
    }
  }
}

// The values measured from files in the form Kodi writes since version 18.
TEST(AddonSettings, NewFormValuesAsKodiWritesThem)
{
  // The tab written as "&#x9;" shows the order: references are resolved first and the value is cut
  // afterwards, or "&#x9;-d" would stay in the address. The host name has 33 characters and must
  // come through whole, although movie_saturation in this form is cut at 20. An element marked
  // default="true" still counts when it holds text.
  const std::vector<CFileCase> cases = {
    {"a tab-separated value", NewForm(With(FullEntries(), "hostip", "10.0.0.7\t-d\t/dev/sda")), kFullLine},
    {"a tab written as a reference", NewForm(With(FullEntries(), "hostip", "10.0.0.7&#x9;-d&#x9;/dev/sda")),
     kFullLine},
    {"an apostrophe", NewForm(With(FullEntries(), "hostip", "bob&apos;s-tv.local")),
     "-p 100 -s bob's-tv.local:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
     "-o threshold=20 -o value=1.0"},
    {"a full host name", NewForm(With(FullEntries(), "hostip", "kodi-living-room-lights.fritz.box")),
     "-p 100 -s kodi-living-room-lights.fritz.box:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 "
     "-o speed=60 -o threshold=20 -o value=1.0"},
    {"empty elements",
     "<settings version=\"2\">\n"
     "    <setting id=\"hostip\" />\n"
     "    <setting id=\"hostport\"></setting>\n"
     "    <setting id=\"movie_speed\" default=\"true\" />\n"
     "    <setting id=\"movie_value\" default=\"true\"></setting>\n"
     "    <setting id=\"movie_threshold\" default=\"true\">20</setting>\n"
     "</settings>\n",
     "-p 100 -o threshold=20"},
  };
  for (const CFileCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    CLumacastAddonSettings settings;
    settings.LoadFromText(c.content);
    EXPECT_EQ(settings.BuildCommandLine(), c.line);
  }
}

// The older form stays as it always was: nothing unescaped, every value cut
// at 20 characters.
TEST(AddonSettings, OldFormUnescapesNothing)
{
  // The first value has 19 characters as written, just under the limit, so it shows missing
  // unescaping and not a cut; the host name of 33 characters shows the cut.
  const std::vector<CValueCase> cases = {
    {"bob&apos;s-tv.local", "bob&apos;s-tv.local"},
    {"a&amp;b&#65;", "a&amp;b&#65;"},
    {"kodi-living-room-lights.fritz.box", "kodi-living-room-lig"},
  };
  for (const CValueCase& c : cases)
  {
    CLumacastAddonSettings settings;
    settings.LoadFromText(OldForm(With(FullEntries(), "hostip", c.written)));
    EXPECT_EQ(settings.m_hostip, c.value) << c.written;
  }
}

TEST(AddonSettings, DisableSwitchGivesPriority255)
{
  // One tail serves every case, since the switch may change nothing but the priority.
  const char kRest[] = " -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
                       "-o threshold=20 -o value=1.0";
  struct CDisableCase
  {
    std::string written;
    const char* priority;
  };
  // Only the two exact spellings switch the lights off; "TRUE" and "1" do not. "true\tx" does,
  // because the value is cut at the tab before it is compared.
  const std::vector<CDisableCase> cases = {
    {"true", "-p 255"}, {"True", "-p 255"}, {"false", "-p 100"}, {"False", "-p 100"},
    {"TRUE", "-p 100"}, {"1", "-p 100"},    {"", "-p 100"},      {"true\tx", "-p 255"},
  };
  for (const CDisableCase& c : cases)
  {
    SCOPED_TRACE(c.written);
    for (const std::string& text : {OldForm(With(FullEntries(), "lumdisable", c.written)),
                                    NewForm(With(FullEntries(), "lumdisable", c.written))})
    {
      CLumacastAddonSettings settings;
      settings.LoadFromText(text);
      EXPECT_EQ(settings.BuildCommandLine(), std::string(c.priority) + kRest);
    }
  }
  CLumacastAddonSettings none;
  // A missing key is looked up as an empty string, which equals neither spelling, so the add-on
  // counts as enabled.
  none.LoadFromText(OldForm(Without(FullEntries(), "lumdisable")));
  EXPECT_EQ(none.BuildCommandLine(), std::string("-p 100") + kRest);
}

}  // namespace
