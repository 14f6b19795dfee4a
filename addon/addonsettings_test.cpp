#include "addon/addonsettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using CEntries = std::vector<std::pair<std::string, std::string>>;

const char kFullLine[] = "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 "
                         "-o speed=60 -o threshold=20 -o value=1.0";
const char kEmptyLine[] = "-p 100 -s : -o autospeed= -o interpolation= -o saturation= -o speed= -o threshold= "
                          "-o value=";
const char kReadFailed[] = "Failed reading lumacast addon settings.xml";

// The entries of a typical add-on settings file, in the order Kodi writes
// them, with a few that the import does not use.
CEntries FullEntries()
{
  return {{"hostip", "10.0.0.7"},        {"hostport", "812"},           {"lumdisable", "false"},
          {"movie_autospeed", "0"},      {"movie_interpolation", "True"}, {"movie_preset", "1"},
          {"movie_saturation", "1.5"},   {"movie_speed", "60"},         {"movie_threshold", "20"},
          {"movie_value", "1.0"},        {"other_speed", "100"}};
}

CEntries Without(CEntries entries, const std::string& id)
{
  for (auto it = entries.begin(); it != entries.end(); ++it)
  {
    if (it->first == id)
    {
      entries.erase(it);
      break;
    }
  }
  return entries;
}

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
    std::string defaulted = entry.first == "hostport" ? " default=\"true\"" : "";
    text += "    <setting id=\"" + entry.first + "\"" + defaulted + ">" + entry.second + "</setting>\n";
  }
  return text + "</settings>\n";
}

// A file in which the entry of movie_value starts after the first 32000
// bytes and the value of movie_threshold straddles byte 32000.
std::string LongFile()
{
  std::string text = OldForm(Without(Without(FullEntries(), "movie_value"), "movie_threshold"));
  const std::string threshold = "<setting id=\"movie_threshold\" value=\"12345678\" />\n";
  const size_t valueat = threshold.find("12345678");
  text += "<!--" + std::string(31998 - valueat - text.size() - 7, '.') + "-->";
  text += threshold;  // its value starts at byte 31998
  text += "<setting id=\"movie_value\" value=\"1.0\" />\n";
  return text;
}

class CTempDir
{
public:
  CTempDir()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "addonsettings_test.XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr)
      ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~CTempDir() { std::filesystem::remove_all(m_path); }
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;

  // Writes a file below the directory (creating its folders) and returns its path.
  std::string Write(const std::string& relative, const std::string& content) const
  {
    std::filesystem::path path = m_path / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::string Path() const { return m_path.string(); }

private:
  std::filesystem::path m_path;
};

struct CLoadResult
{
  std::string line;
  std::string stderrtext;
  bool valid;
};

CLoadResult LoadPath(const std::string& path)
{
  CLumacastAddonSettings settings;
  testing::internal::CaptureStderr();
  settings.LoadFromPath(path);
  std::string err = testing::internal::GetCapturedStderr();
  return {settings.BuildCommandLine(), err, settings.m_valid};
}

struct CFileCase
{
  const char* name;
  std::string content;
  std::string line;
};

TEST(AddonSettings, CommandLineFromFileText)
{
  std::string nul = OldForm(FullEntries());
  nul.insert(nul.find("<setting id=\"movie_value\""), 1, '\0');
  std::string overlong = OldForm(With(FullEntries(), "hostip", "abcdefghijklmnopqrstuvwxyz"));
  std::string trap = "<settings version=\"2\">\n"
                     "    <setting id=\"hostip\">10.0.0.7</setting>\n"
                     "    <setting id=\"movie_speed_extra\">99</setting>\n"
                     "    <setting id=\"xmovie_speed\">98</setting>\n"
                     "    <setting id=\"movie_speed\">60</setting>\n"
                     "    <setting id=\"movie_valuex\" value=\"7\">7</setting>\n"
                     "    <setting id=\"movie_value\">1.0</setting>\n"
                     "</settings>\n";

  const std::vector<CFileCase> cases = {
    {"old form", OldForm(FullEntries()), kFullLine},
    {"missing key", OldForm(Without(FullEntries(), "hostip")),
     "-p 100 -s :812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 -o threshold=20 "
     "-o value=1.0"},
    {"value over 20 characters", overlong,
     "-p 100 -s abcdefghijklmnopqrst:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
     "-o threshold=20 -o value=1.0"},
    {"unquoted values end at a space or the end of the text",
     "<setting id=\"hostip\" value=10.0.0.7 /><setting id=\"hostport\" value=812",
     "-p 100 -s 10.0.0.7:812 -o autospeed= -o interpolation= -o saturation= -o speed= -o threshold= -o value="},
    {"interpolation lower-cased, A to Z only", OldForm(With(FullEntries(), "movie_interpolation", "TrUE\xC9")),
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true\xC9 -o saturation=1.5 -o speed=60 "
     "-o threshold=20 -o value=1.0"},
    {"only the first 32000 bytes", LongFile(),
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
     "-o threshold=12 -o value="},
    {"text ends at a NUL byte", nul,
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
     "-o threshold=20 -o value="},
    {"NUL byte first", std::string(1, '\0') + OldForm(FullEntries()), kEmptyLine},
    {"no keys at all", "<settings />\n", kEmptyLine},
    {"empty file", "", "-p 100"},
    {"new form", NewForm(FullEntries()), kFullLine},
    {"new form, ids that hold a key", trap,
     "-p 100 -s 10.0.0.7: -o autospeed= -o interpolation= -o saturation= -o speed=60 -o threshold= "
     "-o value=1.0"},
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
     "-o speed= -o threshold= -o value=1.0"},
    {"new form, broken off inside a tag",
     "<settings version=\"2\"><setting id=\"hostport\">812</setting><setting id=\"hostip\"",
     "-p 100 -s :812 -o autospeed= -o interpolation= -o saturation= -o speed= -o threshold= -o value="},
    {"new form, malformed tags are passed over",
     "<settings version=\"2\"><setting id=hostip>1</setting><setting =\"x\"><setting id=\"hostip>2</setting>"
     "</setting id=\"hostport\">3<setting id=\"hostport\" id=\"hostip\">812</setting><settingid=\"movie_speed\">4"
     "</setting><setting id=\"movie_speed\">60",
     "-p 100 -s :812 -o autospeed= -o interpolation= -o saturation= -o speed=60 -o threshold= -o value="},
    {"root tag not closed keeps the plain search",
     "<settings version=\"2\"\n<setting id=\"movie_value\" value=\"7\">1</setting>",
     "-p 100 -s : -o autospeed= -o interpolation= -o saturation= -o speed= -o threshold= -o value=7"},
    {"version 2 only in a comment keeps the plain search",
     "<!-- <settings version=\"2\"> -->\n" + OldForm(FullEntries()), kFullLine},
    {"another version keeps the plain search",
     "<settings version=\"3\"><setting id=\"hostport\">812</setting><setting id=\"movie_value\">1</setting>"
     "<setting id=\"movie_speed\" value=\"60\"/></settings>",
     "-p 100 -s :movie_speed -o autospeed= -o interpolation= -o saturation= -o speed=60 -o threshold= "
     "-o value=movie_speed"},
  };

  CTempDir dir;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    CLoadResult result = LoadPath(dir.Write("settings.xml", c.content));
    EXPECT_EQ(result.line, c.line);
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
  const std::vector<CSearchCase> cases = {
    {"k value=\"abc\" x", "k", "abc"},
    {"k value=abc def", "k", "abc"},
    {"k value=\"\"", "k", ""},
    {"k value=", "k", ""},
    {"k value=\"", "k", ""},
    {"k value =  x", "k", ""},  // starts right after the "=", so at a space
    {"k value=a\tb", "k", "a\tb"},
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

  CLoadResult missing = LoadPath(dir.Path() + "/none.xml");
  EXPECT_EQ(missing.line, "-p 100");
  EXPECT_EQ(missing.stderrtext, "");
  EXPECT_FALSE(missing.valid);

  // A directory opens for reading, but reading it fails.
  CLoadResult directory = LoadPath(dir.Path());
  EXPECT_EQ(directory.line, "-p 100");
  EXPECT_EQ(directory.stderrtext, kReadFailed);
  EXPECT_FALSE(directory.valid);

  // A pipe has no size: seeking fails, and nothing is read from it.
  std::string fifo = dir.Path() + "/fifo.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // so that opening it for reading does not block
  ASSERT_GE(writer, 0);
  std::string text = OldForm(FullEntries());
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  CLoadResult pipe = LoadPath(fifo);
  close(writer);
  EXPECT_EQ(pipe.line, "-p 100");
  EXPECT_EQ(pipe.stderrtext, kReadFailed);
  EXPECT_FALSE(pipe.valid);
}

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

class AddonSettingsHome : public testing::Test
{
protected:
  void SetUp() override
  {
    const char* home = getenv("HOME");
    m_hadhome = home != nullptr;
    if (m_hadhome)
      m_home = home;
  }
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
  std::string path = dir.Write(".kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml", NewForm(FullEntries()));
  setenv("HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(CLumacastAddonSettings::SettingsFilePath(), path);

  CLumacastAddonSettings settings;
  settings.LoadFromFile();
  EXPECT_TRUE(settings.m_valid);
  EXPECT_EQ(settings.BuildCommandLine(), kFullLine);
}

TEST_F(AddonSettingsHome, StorageFileWithoutHome)
{
  unsetenv("HOME");
  EXPECT_EQ(CLumacastAddonSettings::SettingsFilePath(), "/storage/lumacast-aml.xml");

  struct stat info;
  if (stat("/storage/lumacast-aml.xml", &info) == 0)
    GTEST_SKIP() << "/storage/lumacast-aml.xml exists on this machine";
  CLumacastAddonSettings settings;
  testing::internal::CaptureStderr();
  settings.LoadFromFile();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(settings.BuildCommandLine(), "-p 100");
}

} // namespace
