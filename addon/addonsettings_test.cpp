/*
 * Checks the path from a settings file to a printed command line: text is scraped into fields, the
 * fields become a line, and the line is written to a stream. Two helpers render one shared list of
 * entries as the older attribute form and as the newer element form, so many cases run through
 * both and must give the same result. Tests vary single entries of that list and compare whole
 * lines, so a change in order, spacing or a default shows up. Later tests cover the stream
 * writer's error reports and how HOME decides which file is read and for which user. Those change
 * the process environment, so a fixture puts HOME back after each one.
 */
#include "addon/addonsettings.h"
#include "addon/settingsfile.h"
#include "addon/settingsimport.h"
#include "addon/xmlscanner.h"
#include "tests/support/tempdir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using CEntries = std::vector<std::pair<std::string, std::string>>;

// What FullEntries() must give in either form. The order is that of BuildCommandLine, not of the
// file, "True" comes out as "true", and the entries movie_preset and other_speed leave no trace.
const char kFullLine[] = "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 "
                         "-o speed=60 -o threshold=20 -o value=1.0";
// A file read whole in which nothing is set: only the priority is printed.
const char kEmptyLine[] = "-p 100";
// Compared with the whole of the captured stderr, so the message has to be printed once and
// without a newline after it.
const char kReadFailed[] = "Failed reading lumacast addon settings.xml";

// The entries of a typical add-on settings file, in the order Kodi writes
// them, with a few that the import does not use.
CEntries FullEntries()
{
  // Every value here passes the checks in BuildCommandLine, so a test that changes one entry sees
  // only the effect of that change. "True" is capitalised so that each full line also exercises
  // the lower-casing.
  return {{"hostip", "10.0.0.7"},          {"hostport", "812"},
          {"lumdisable", "false"},         {"movie_autospeed", "0"},
          {"movie_interpolation", "True"}, {"movie_preset", "1"},
          {"movie_saturation", "1.5"},     {"movie_speed", "60"},
          {"movie_threshold", "20"},       {"movie_value", "1.0"},
          {"other_speed", "100"}};
}

// Takes the list by value, so the caller's copy keeps its entry. Only the first match goes, and an
// id that is not in the list changes nothing.
CEntries Without(CEntries entries, const std::string& id)
{
  for (auto it = entries.begin(); it != entries.end(); ++it)
  {
    if (it->first == id)
    {
      // The erase invalidates the iterator, so the loop has to end here; another ++it would be
      // undefined behaviour.
      entries.erase(it);
      break;
    }
  }
  return entries;
}

// Replaces the value where the entry stands, so the order of the file is kept. An id that is not
// in the list is not added: a test that misspells one runs on the unchanged entries.
CEntries With(CEntries entries, const std::string& id, const std::string& value)
{
  for (auto& entry : entries)
  {
    if (entry.first == id)
      entry.second = value;
  }
  return entries;
}

// The form Kodi wrote before version 18: <setting id="..." value="..." />.
std::string OldForm(const CEntries& entries)
{
  // Values go in without any escaping. Tests rely on this to place raw control bytes and
  // ready-made character references in the file.
  std::string text = "<settings>\n";
  for (const auto& entry : entries)
    text += "    <setting id=\"" + entry.first + "\" value=\"" + entry.second + "\" />\n";
  return text + "</settings>\n";
}

// The form Kodi writes since version 18: the value is the element's text.
std::string NewForm(const CEntries& entries)
{
  std::string text = "<settings version=\"2\">\n";
  for (const auto& entry : entries)
  {
    // Two entries carry an extra attribute, as a file may hold for values left at their default.
    // kFullLine still expects 812 and 60, so every test that uses this form also checks that a
    // second attribute after the id does not hide the value.
    bool defaulted = entry.first == "hostport" || entry.first == "movie_speed";
    std::string attributes = defaulted ? " default=\"true\"" : "";
    text += "    <setting id=\"" + entry.first + "\"" + attributes + ">" + entry.second + "</setting>\n";
  }
  return text + "</settings>\n";
}

// A file in which the entry of movie_value starts after the first 32000
// bytes and the value of movie_threshold straddles byte 32000.
std::string LongFile()
{
  // Both entries are taken out of their usual place because they are added again at the end,
  // behind the filler; an earlier copy would be found first by the plain search.
  std::string text = OldForm(Without(Without(FullEntries(), "movie_value"), "movie_threshold"));
  const std::string threshold = "<setting id=\"movie_threshold\" value=\"12345678\" />\n";
  // The length of the markup before the value, 37 bytes, which the filler below has to allow for.
  const size_t valueat = threshold.find("12345678");
  // The 7 stands for the comment marks, four bytes before the dots and three after. Text, marks,
  // dots and the 37 bytes of markup then add up to 31998, so of "12345678" only "12" lies within
  // the first 32000 bytes, and the expected line ends with threshold=12.
  text += "<!--" + std::string(31998 - valueat - text.size() - 7, '.') + "-->";
  text += threshold;  // its value starts at byte 31998
  text += "<setting id=\"movie_value\" value=\"1.0\" />\n";
  return text;
}

// The outcome of one load: the line built from it, what loading printed, and whether the file
// counted as read. The last is kept because an unread file and a file with nothing set give the
// same line.
struct CLoadResult
{
  std::string line;
  std::string stderrtext;
  bool valid;
};

// Loads for the effective user, who also owns the files the tests create. A test that needs
// another owner calls the two-argument LoadFromPath itself.
CLoadResult LoadPath(const std::string& path)
{
  CLumacastAddonSettings settings;
  testing::internal::CaptureStderr();
  settings.LoadFromPath(path);
  // The capture ends before the line is built, so stderrtext holds only what loading printed. It
  // must also end before the next call, since googletest allows one stderr capture at a time.
  std::string err = testing::internal::GetCapturedStderr();
  return {settings.BuildCommandLine(), err, settings.m_valid};
}

// One settings file and the complete line it must lead to; the name only labels a failure.
struct CFileCase
{
  const char* name;
  std::string content;
  std::string line;
};

TEST(AddonSettings, CommandLineFromFileText)
{
  std::string nul = OldForm(FullEntries());
  // The NUL goes in just before the last element that matters, so everything up to movie_threshold
  // is still found and only movie_value is lost.
  nul.insert(nul.find("<setting id=\"movie_value\""), 1, '\0');
  std::string overlong = OldForm(With(FullEntries(), "hostip", "abcdefghijklmnopqrstuvwxyz"));
  // The ids "movie_speed_extra" and "xmovie_speed" stand before the real one and contain it, so a
  // plain text search for movie_speed would stop at the first of them. Only a comparison of the
  // exact id reaches 60. The element movie_valuex does the same for movie_value.
  std::string trap = "<settings version=\"2\">\n"
                     "    <setting id=\"hostip\">10.0.0.7</setting>\n"
                     "    <setting id=\"movie_speed_extra\">99</setting>\n"
                     "    <setting id=\"xmovie_speed\">98</setting>\n"
                     "    <setting id=\"movie_speed\">60</setting>\n"
                     "    <setting id=\"movie_valuex\" value=\"7\">7</setting>\n"
                     "    <setting id=\"movie_value\">1.0</setting>\n"
                     "</settings>\n";

  // The last case shows what the plain search does to element text. For hostport the next "value"
  // is the one inside "movie_value", and the next "=" after it belongs to id="movie_speed", so the
  // port becomes "movie_speed", which is refused and left out. The key movie_value takes the same
  // path and prints value=movie_speed. For movie_speed itself the attribute value="60" follows
  // directly, so it comes out right.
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
    // Every case overwrites the same file name, and LoadPath uses a new settings object each time,
    // so no case sees the values of the one before.
    CLoadResult result = LoadPath(dir.Write("settings.xml", c.content));
    EXPECT_EQ(result.line, c.line);
    // A file that could be read loads without a word, even when it is empty or holds no known key.
    // Refused values are reported through m_leftout instead.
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
  // The search for "value" starts at the key itself, not behind it. For movie_value it therefore
  // matches inside the key, and the "=" found next is still the one of the attribute, giving 1.0.
  // In "xhostipx valuevalue==2" the first "=" ends the search and the second belongs to the value,
  // hence "=2". In "k=1 value" the only "=" stands before "value" and does not count.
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

TEST(AddonSettings, FilesThatCannotBeRead)
{
  CTempDir dir;

  // A file that does not exist is the quiet case: no message, unlike the paths further down, which
  // exist but are refused with one. The line is the same for both.
  CLoadResult missing = LoadPath(dir.Path() + "/none.xml");
  EXPECT_EQ(missing.line, "-p 100");
  EXPECT_EQ(missing.stderrtext, "");
  EXPECT_FALSE(missing.valid);

  // A pipe, with a writer and a whole settings file waiting in it: only a
  // regular file is read, so nothing is taken from it.
  std::string fifo = dir.Path() + "/fifo.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // On Linux a pipe opened for reading and writing does not wait for a peer, so this
  // single-threaded test cannot hang here. The text is a few hundred bytes and fits into the
  // pipe's buffer, so the write below succeeds in one go.
  int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  std::string text = OldForm(FullEntries());
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));

  // A directory, and devices that read as empty or as endless NUL bytes.
  for (const std::string& path : {fifo, dir.Path(), std::string("/dev/null"), std::string("/dev/zero")})
  {
    SCOPED_TRACE(path);
    CLoadResult result = LoadPath(path);
    EXPECT_EQ(result.line, "-p 100");
    EXPECT_EQ(result.stderrtext, kReadFailed);
    EXPECT_FALSE(result.valid);
  }
  // Closed only after the loop, because the pipe would lose its waiting data with its last
  // descriptor and then no longer be the case under test.
  close(writer);

  // A file of another user, or read for no user at all.
  std::string file = dir.Write("settings.xml", OldForm(FullEntries()));
  // The file belongs to the effective user, so the next higher uid is certain to be a different
  // one. The same content loads without trouble for its own owner, which leaves the owner as the
  // only reason for the refusal.
  for (uid_t owner : {geteuid() + 1, kNoOwner})
  {
    SCOPED_TRACE(owner);
    CLumacastAddonSettings settings;
    testing::internal::CaptureStderr();
    settings.LoadFromPath(file, owner);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kReadFailed);
    EXPECT_EQ(settings.BuildCommandLine(), "-p 100");
  }
}

// Uses one object for both loads. LoadFromPath replaces the whole object before it reads; without
// that, the missing file would leave m_valid and the first file's address in place and the old
// line would be printed again.
TEST(AddonSettings, LoadingAgainStartsAfresh)
{
  CTempDir dir;
  CLumacastAddonSettings settings;
  settings.LoadFromPath(dir.Write("settings.xml", OldForm(FullEntries())));
  EXPECT_EQ(settings.BuildCommandLine(), kFullLine);
  settings.LoadFromPath(dir.Path() + "/none.xml");
  EXPECT_FALSE(settings.m_valid);
  EXPECT_EQ(settings.m_hostip, "");
  EXPECT_EQ(settings.BuildCommandLine(), "-p 100");
}

// A newer-form file with one element whose text is given as it stands.
std::string NewFormElement(const std::string& id, const std::string& text)
{
  // The text is not escaped, so a case can hand over references, broken markup or raw bytes
  // exactly as the scanner should meet them.
  return "<settings version=\"2\">\n    <setting id=\"" + id + "\">" + text + "</setting>\n</settings>\n";
}

struct CValueCase
{
  std::string written;  // the value as it stands in the file
  std::string value;    // the value scraped from it
};

// In both forms a value ends at every byte that a shell would take as a word
// boundary or that has no business in a command line.
TEST(AddonSettings, ControlBytesEndAValue)
{
  // A hex escape in a C++ string takes every hex digit that follows, so the character after it
  // matters when adding cases: "\x01-d" is the byte 1 and then "-d", but "\x01d" would be the
  // single byte 0x1d.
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
    // PrintToString shows control bytes as escapes, so a failing case can be told from its
    // neighbours in the output.
    SCOPED_TRACE(testing::PrintToString(c.written));
    for (const std::string& text :
         {OldForm(With(FullEntries(), "hostip", c.written)), NewForm(With(FullEntries(), "hostip", c.written))})
    {
      CLumacastAddonSettings settings;
      settings.LoadFromText(text);
      EXPECT_EQ(settings.m_hostip, c.value);
      // The next entry must still be found, so cutting one value short may not disturb the search
      // for another.
      EXPECT_EQ(settings.m_hostport, "812");
    }
  }
}

// The values measured from files in the form Kodi writes since version 18.
TEST(AddonSettings, NewFormValuesAsKodiWritesThem)
{
  // A reference is decoded before the value is cut, so "&#x9;" ends the address just as a real tab
  // does and both cases give the full line. The host name has 33 characters and stays whole here,
  // while the older form cuts it at 20. In the last case address and port are both empty, so -s
  // disappears and only the threshold is left.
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

// Only what is set reaches the line, in both forms, whether a value is empty
// or its key is missing: the daemon refuses "-s host:" and "-o speed=".
TEST(AddonSettings, OnlyWhatIsSetIsPrinted)
{
  const char kOptions[] = " -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 -o threshold=20 "
                          "-o value=1.0";
  struct CRuleCase
  {
    const char* name;
    std::vector<std::string> unset;  // the keys made empty (or left out)
    std::string line;
  };
  const std::vector<CRuleCase> cases = {
    {"empty port: the library's default port", {"hostport"}, "-p 100 -s 10.0.0.7" + std::string(kOptions)},
    {"empty address before a port stays", {"hostip"}, "-p 100 -s :812" + std::string(kOptions)},
    {"empty address and port: no -s", {"hostip", "hostport"}, "-p 100" + std::string(kOptions)},
    {"an empty value leaves its option out",
     {"movie_autospeed"},
     "-p 100 -s 10.0.0.7:812 -o interpolation=true -o saturation=1.5 -o speed=60 -o threshold=20 -o value=1.0"},
    {"the others keep their order",
     {"movie_interpolation", "movie_threshold"},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o saturation=1.5 -o speed=60 -o value=1.0"},
    {"the last one",
     {"movie_value"},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 -o threshold=20"},
    {"nothing set",
     {"hostip", "hostport", "movie_autospeed", "movie_interpolation", "movie_saturation", "movie_speed",
      "movie_threshold", "movie_value"},
     "-p 100"},
    {"nothing set but the disable switch",
     {"hostip", "hostport", "movie_autospeed", "movie_interpolation", "movie_saturation", "movie_speed",
      "movie_threshold", "movie_value", "+lumdisable"},
     "-p 255"},
  };
  for (const CRuleCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each rule is tried in two ways: the key present with an empty value, and the key gone.
    // Scraping gives an empty string for both, so the lines must be equal.
    CEntries empty = FullEntries();
    CEntries missing = FullEntries();
    for (const std::string& key : c.unset)
    {
      // "+lumdisable" sets that entry to "true" in both lists instead of emptying or removing it;
      // substr(1) drops the plus sign to get the real id.
      bool on = key[0] == '+';  // "+key": the switch turned on
      empty = on ? With(empty, key.substr(1), "true") : With(empty, key, "");
      missing = on ? With(missing, key.substr(1), "true") : Without(missing, key);
    }
    const std::pair<const char*, std::string> files[] = {
      {"older form, empty value", OldForm(empty)},
      {"older form, key missing", OldForm(missing)},
      {"newer form, empty element", NewForm(empty)},
      {"newer form, element missing", NewForm(missing)},
    };
    for (const auto& file : files)
    {
      SCOPED_TRACE(file.first);
      CLumacastAddonSettings settings;
      settings.LoadFromText(file.second);
      EXPECT_EQ(settings.BuildCommandLine(), c.line);
      EXPECT_TRUE(settings.m_leftout.empty());  // empty values are left out silently
    }
  }
}

// A value set to what the daemon would refuse where it is written is left
// out as an empty one is, and named in one line; an address that holds ":"
// is written in brackets.
TEST(AddonSettings, OnlyWhatTheDaemonAcceptsIsPrinted)
{
  const std::string kOptions = " -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
                               "-o threshold=20 -o value=1.0";
  // The changes are applied to FullEntries(), and the remaining two members are the line and the
  // exact messages that must follow. An empty list means that nothing may be reported.
  struct CRefusedCase
  {
    CEntries changes;
    std::string line;
    std::vector<std::string> leftout;
  };
  const std::string kNoPort = "-p 100 -s 10.0.0.7" + kOptions;
  // Begins with the quote that closes the value, so each case only writes the opening part and the
  // value in front of it.
  const std::string kNotAPort = "\" left out: not a port from 0 to 65535\n";
  // A colon decides the option cases. "saturation=1:5" would be split at it into a light
  // "saturation=1" and an option "5", so it is refused; "value=1:" has nothing behind the colon
  // and gets a different message. The port 4294967296 is 2 to the power of 32 and would become 0
  // if it were squeezed into 32 bits. A refused port behaves like an empty one, so the address
  // stays alone, and a refused address leaves ":812".
  const std::vector<CRefusedCase> cases = {
    {{{"hostip", "::1"}, {"hostport", "19444"}}, "-p 100 -s [::1]:19444" + kOptions, {}},
    {{{"hostip", "::1"}, {"hostport", ""}}, "-p 100 -s [::1]" + kOptions, {}},
    {{{"hostip", "fe80::1%eth0"}}, "-p 100 -s [fe80::1%eth0]:812" + kOptions, {}},
    {{{"hostport", "99999"}}, kNoPort, {"Setting hostport \"99999" + kNotAPort}},
    {{{"hostport", "-1"}}, kNoPort, {"Setting hostport \"-1" + kNotAPort}},
    {{{"hostport", "port"}}, kNoPort, {"Setting hostport \"port" + kNotAPort}},
    {{{"hostport", "\xEF\xBC\x91\xEF\xBC\x99"}},
     kNoPort,
     {"Setting hostport \"\xEF\xBC\x91\xEF\xBC\x99" + kNotAPort}},
    {{{"hostport", "4294967296"}}, kNoPort, {"Setting hostport \"4294967296" + kNotAPort}},
    // What -s accepts is kept as it stands.
    {{{"hostport", "0x10"}}, "-p 100 -s 10.0.0.7:0x10" + kOptions, {}},
    {{{"hostip", "::1"}, {"hostport", "99999"}},
     "-p 100 -s [::1]" + kOptions,
     {"Setting hostport \"99999" + kNotAPort}},
    {{{"hostip", ""}, {"hostport", "99999"}}, "-p 100" + kOptions, {"Setting hostport \"99999" + kNotAPort}},
    {{{"hostip", "[::1]"}},
     "-p 100 -s :812" + kOptions,
     {"Setting hostip \"[::1]\" left out: -s cannot carry this address\n"}},
    {{{"movie_saturation", "1:5"}},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o speed=60 -o threshold=20 -o value=1.0",
     {"Setting movie_saturation \"1:5\" left out: -o would take \"saturation=1\" for the name of a light\n"}},
    {{{"movie_value", "1:"}, {"movie_speed", "a:b=c"}},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o threshold=20",
     {"Setting movie_speed \"a:b=c\" left out: -o would take \"speed=a\" for the name of a light\n",
      "Setting movie_value \"1:\" left out: wrong option \"value=1:\", syntax is [light:]option=value\n"}},
    // "=" belongs to the value.
    {{{"movie_speed", "=5"}},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed==5 "
     "-o threshold=20 -o value=1.0",
     {}},
  };
  for (const CRefusedCase& c : cases)
  {
    CEntries entries = FullEntries();
    for (const auto& change : c.changes)
      entries = With(entries, change.first, change.second);
    SCOPED_TRACE(c.line);
    for (const std::string& text : {OldForm(entries), NewForm(entries)})
    {
      CLumacastAddonSettings settings;
      settings.LoadFromText(text);
      // The line has to be built before m_leftout is compared, because BuildCommandLine fills that
      // list. Its order is the order of the options, which is why movie_speed is reported before
      // movie_value although the case names them the other way round.
      EXPECT_EQ(settings.BuildCommandLine(), c.line);
      EXPECT_EQ(settings.m_leftout, c.leftout);
    }
  }
}

// The older form stays as it always was: nothing unescaped, every value cut
// at 20 characters.
TEST(AddonSettings, OldFormUnescapesNothing)
{
  // "bob&apos;s-tv.local" has 19 characters as written and just fits, so it shows the missing
  // decoding without being cut. The long host name loses everything after its 20th character, even
  // though it is the address.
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

TEST(AddonSettings, NewFormCharacterReferences)
{
  // Decimal and hex numbers may have leading zeros and hex digits of either case, but the x must
  // be small. The last number accepted is 0x10FFFF; 0x110000, which is 1114112 in decimal, and the
  // surrogates from 0xD800 to 0xDFFF name no character. The very long numbers guard against
  // overflow: kept in 32 bits, 0x100000000000041 would shrink to 0x41 and yield an "A". In the
  // final case twenty ampersands come out although each is written as five bytes.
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
    // Asks the scanner directly, without the loader. For this id the limit of 20 characters
    // applies.
    EXPECT_EQ(SettingElementValue(NewFormElement("movie_value", c.written), "movie_value"), c.value) << c.written;
  }
}

TEST(AddonSettings, OnlyTheHostMayBeLong)
{
  // Labels of 63, 63, 63 and 61 characters with three dots make 253, the longest host name DNS
  // allows in text form.
  const std::string host253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                              "." + std::string(61, 'd');
  ASSERT_EQ(host253.size(), 253u);
  struct CLengthCase
  {
    std::string id;
    std::string written;
    std::string value;
  };
  // The address is cut at 253 instead of 20 characters, so one more character is dropped, but a
  // space still ends it earlier. The other ids keep the limit of 20, the port included.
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
  // The longer limit belongs to the element form only; the plain search cuts the address at 20
  // like everything else.
  EXPECT_EQ(CLumacastAddonSettings::getValueFromXmlBuffer(OldForm({{"hostip", host253}}), "hostip"),
            host253.substr(0, 20));
}

TEST(AddonSettings, DisableSwitchGivesPriority255)
{
  const char kRest[] = " -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
                       "-o threshold=20 -o value=1.0";
  struct CDisableCase
  {
    std::string written;
    const char* priority;
  };
  // Only the two spellings "true" and "True" switch the add-on off; "TRUE" and "1" do not.
  // "true\tx" counts because the tab ends the value before it is compared.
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
  // Without the key the value is empty, which matches neither spelling, so the normal priority
  // stays.
  CLumacastAddonSettings none;
  none.LoadFromText(OldForm(Without(FullEntries(), "lumdisable")));
  EXPECT_EQ(none.BuildCommandLine(), std::string("-p 100") + kRest);
}

// Writes the line through out and returns what WriteCommandLine returned,
// with its message on stderr.
std::pair<int, std::string> WriteThrough(FILE* out, const std::string& line)
{
  // The message is captured along with the status, so a test can check that success prints nothing
  // and that failure names the right error.
  testing::internal::CaptureStderr();
  int status = WriteCommandLine(out, line);
  return {status, testing::internal::GetCapturedStderr()};
}

TEST(SettingsImportOutput, WritesTheWholeLine)
{
  CTempDir dir;
  std::string path = dir.File("out");
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::string line(100000, 'x');  // more than any buffer holds
  EXPECT_EQ(WriteThrough(out, line), std::make_pair(0, std::string()));
  fclose(out);
  FILE* in = fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  // Room for one byte more than was written, so an added newline would be read too and fail the
  // comparison. The resize to the count that fread returns makes a shortened file fail as well.
  std::string written(line.size() + 1, '\0');
  written.resize(fread(&written[0], 1, written.size(), in));
  fclose(in);
  EXPECT_EQ(written, line);
}

TEST(SettingsImportOutput, ALostLineIsAnError)
{
  // On Linux every write to this device fails with ENOSPC. The six bytes of the line fit into the
  // stream's buffer, so the error can only be seen if WriteCommandLine flushes before it returns.
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(WriteThrough(full, "-p 100"), std::make_pair(1, "ERROR: " + std::string(strerror(ENOSPC)) + "\n"));
  fclose(full);

  // A descriptor number far above those in use, so that no file opened on
  // the way takes it over once it is closed.
  const int kGone = 900;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe merely supplies a valid descriptor to copy. The number must lie below the process's
  // limit on open files, or dup2 fails and the assertion ends the test.
  ASSERT_EQ(dup2(fds[1], kGone), kGone);
  close(fds[0]);
  close(fds[1]);
  FILE* closed = fdopen(kGone, "w");
  ASSERT_NE(closed, nullptr);
  // Has to come after fdopen, which needs an open descriptor to create the stream.
  close(kGone);  // the stream's descriptor is gone
  EXPECT_EQ(WriteThrough(closed, "-p 100"), std::make_pair(1, "ERROR: " + std::string(strerror(EBADF)) + "\n"));
  fclose(closed);

  // A reader that went away, with SIGPIPE ignored as the daemon ignores it.
  ASSERT_EQ(pipe(fds), 0);
  // With the only read end closed, a write to the pipe gives EPIPE.
  close(fds[0]);
  FILE* nowhere = fdopen(fds[1], "w");
  ASSERT_NE(nowhere, nullptr);
  // By default SIGPIPE would end the whole test program at the first write, before the error could
  // be returned.
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(WriteThrough(nowhere, "-p 100"), std::make_pair(1, "ERROR: " + std::string(strerror(EPIPE)) + "\n"));
  fclose(nowhere);
  // Restored only after fclose, which may try to write the bytes still in the buffer and would
  // raise the signal once more.
  signal(SIGPIPE, previous);
}

// Saves HOME before each test and restores it afterwards. The variable belongs to the whole
// process, so a changed value would otherwise reach every test that runs later.
class AddonSettingsHome : public testing::Test
{
protected:
  void SetUp() override
  {
    const char* home = getenv("HOME");
    // Remembers whether HOME was set at all, because unset and empty are different cases:
    // SettingsFileOwner() gives the effective user for the first and kNoOwner for the second.
    m_hadhome = home != nullptr;
    // Copied into a string, since the pointer from getenv may no longer be valid after the test
    // calls setenv or unsetenv.
    if (m_hadhome)
      m_home = home;
  }
  // Runs after a failed assertion or a skipped test too, so the tests below need no cleanup of
  // their own.
  void TearDown() override
  {
    if (m_hadhome)
      setenv("HOME", m_home.c_str(), 1);
    else
      unsetenv("HOME");
  }

  bool m_hadhome = false;
  std::string m_home;
};

TEST_F(AddonSettingsHome, FileBelowHome)
{
  CTempDir dir;
  std::string path = dir.Write(".kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml",
                               NewForm(FullEntries()));
  setenv("HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(SettingsFilePath(), path);

  // Goes through the same entry point as the program, so the path, the owner taken from HOME and
  // the scraping all have to fit together to give the full line.
  CLumacastAddonSettings settings;
  settings.LoadFromFile();
  EXPECT_TRUE(settings.m_valid);
  EXPECT_EQ(settings.BuildCommandLine(), kFullLine);
}

TEST_F(AddonSettingsHome, TheFileIsReadForTheOwnerOfHome)
{
  CTempDir dir;
  setenv("HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(SettingsFileOwner(), geteuid());
  // Only root can give a directory to another user, so this part is left out for everyone else. It
  // shows that the owner of the HOME directory counts, not the user the process runs as.
  if (geteuid() == 0)
  {
    ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(SettingsFileOwner(), 65534u);
  }
  // A HOME that does not exist and one that is empty both give kNoOwner, for which LoadFromPath
  // refuses every file, as shown above.
  setenv("HOME", dir.File("none").c_str(), 1);
  EXPECT_EQ(SettingsFileOwner(), kNoOwner);
  setenv("HOME", "", 1);
  EXPECT_EQ(SettingsFileOwner(), kNoOwner);
  // Without HOME the settings are those of the user the program runs as:
  // root on a box.
  unsetenv("HOME");
  EXPECT_EQ(SettingsFileOwner(), geteuid());
}

TEST_F(AddonSettingsHome, StorageFileWithoutHome)
{
  unsetenv("HOME");
  EXPECT_EQ(SettingsFilePath(), "/storage/lumacast-aml.xml");

  // This path lies outside the temporary directory, so a file that really exists there would
  // decide the result. The test is skipped in that case; the path itself has been checked by then.
  struct stat info;
  if (stat("/storage/lumacast-aml.xml", &info) == 0)
    GTEST_SKIP() << "/storage/lumacast-aml.xml exists on this machine";
  CLumacastAddonSettings settings;
  testing::internal::CaptureStderr();
  settings.LoadFromFile();
  // The absent file is silent here as well, and the line falls back to the bare priority.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(settings.BuildCommandLine(), "-p 100");
}

}  // namespace
