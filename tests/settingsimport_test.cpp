// The -g mode as a process: the add-on settings file found from HOME becomes
// one command line on standard output, with status 0 and no connection.

#include "tests/support/daemonfixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

const int kExitMs = 20000;

class SettingsImport : public CDaemonTest
{
  protected:
    // Writes the settings file below a home folder in the test directory and
    // returns that folder.
    std::string Home(const std::string& content)
    {
      std::string home = m_dir.File("home");
      std::string path = home;
      for (const char* part : {"/.kodi", "/userdata", "/addon_data", "/script.xbmc.lumacast"})
      {
        path += part;
        mkdir(home.c_str(), 0755);
        mkdir(path.c_str(), 0755);
      }
      m_dir.Write("home/.kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml", content);
      return home;
    }
};

TEST_F(SettingsImport, PrintsTheCommandLineWithoutLineFeed)
{
  std::string home = Home(
      "<settings>\n"
      "    <setting id=\"hostip\" value=\"10.0.0.7\" />\n"
      "    <setting id=\"hostport\" value=\"812\" />\n"
      "    <setting id=\"lumdisable\" value=\"false\" />\n"
      "    <setting id=\"movie_autospeed\" value=\"0\" />\n"
      "    <setting id=\"movie_interpolation\" value=\"True\" />\n"
      "    <setting id=\"movie_saturation\" value=\"1.5\" />\n"
      "    <setting id=\"movie_speed\" value=\"60\" />\n"
      "    <setting id=\"movie_threshold\" value=\"20\" />\n"
      "    <setting id=\"movie_value\" value=\"1.0\" />\n"
      "</settings>\n");
  std::unique_ptr<CChildProcess> child = Start({"-g"}, {"HOME=" + home});
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_EQ(child->Out(),
            "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
            "-o threshold=20 -o value=1.0");
  EXPECT_EQ(child->Err(), "");
  EXPECT_TRUE(CallsStartingWith("init").empty());
}

TEST_F(SettingsImport, NoFileStillSucceeds)
{
  std::unique_ptr<CChildProcess> child = Start({"-p", "9", "-g"}, {"HOME=" + m_dir.File("nohome")});
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_EQ(child->Out(), "-p 100");
  EXPECT_EQ(child->Err(), "");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(SettingsImport, HomeUnsetLooksInStorage)
{
  struct stat info;
  if (stat("/storage/lumacast-aml.xml", &info) == 0)
    GTEST_SKIP() << "this machine has a settings file of its own";
  std::unique_ptr<CChildProcess> child = Start({"-g"}, {"-HOME"});
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_EQ(child->Out(), "-p 100");
}

}  // namespace
