#include "addon/addonsettings.h"
#include "addon/settingsfile.h"
#include "addon/settingsfixture.h"
#include "tests/support/tempdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

TEST(SettingsFile, FilesThatCannotBeRead)
{
  CTempDir dir;

  CLoadResult missing = LoadPath(dir.Path() + "/none.xml");
  EXPECT_EQ(missing.line, "-p 100");
  EXPECT_EQ(missing.stderrtext, "");
  EXPECT_FALSE(missing.valid);

  // A pipe, with a writer and a whole settings file waiting in it: only a
  // regular file is read, so nothing is taken from it.
  std::string fifo = dir.Path() + "/fifo.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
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
  close(writer);

  // A file of another user, or read for no user at all.
  std::string file = dir.Write("settings.xml", OldForm(FullEntries()));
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

class SettingsFileHome : public testing::Test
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

TEST_F(SettingsFileHome, FileBelowHome)
{
  CTempDir dir;
  std::string path = dir.Write(".kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml",
                               NewForm(FullEntries()));
  setenv("HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(SettingsFilePath(), path);

  CLumacastAddonSettings settings;
  settings.LoadFromFile();
  EXPECT_TRUE(settings.m_valid);
  EXPECT_EQ(settings.BuildCommandLine(), kFullLine);
}

TEST_F(SettingsFileHome, TheFileIsReadForTheOwnerOfHome)
{
  CTempDir dir;
  setenv("HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(SettingsFileOwner(), geteuid());
  if (geteuid() == 0)
  {
    ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(SettingsFileOwner(), 65534u);
  }
  setenv("HOME", dir.File("none").c_str(), 1);
  EXPECT_EQ(SettingsFileOwner(), kNoOwner);
  setenv("HOME", "", 1);
  EXPECT_EQ(SettingsFileOwner(), kNoOwner);
  // Without HOME the settings are those of the user the program runs as:
  // root on a box.
  unsetenv("HOME");
  EXPECT_EQ(SettingsFileOwner(), geteuid());
}

TEST_F(SettingsFileHome, StorageFileWithoutHome)
{
  unsetenv("HOME");
  EXPECT_EQ(SettingsFilePath(), "/storage/lumacast-aml.xml");

  struct stat info;
  if (stat("/storage/lumacast-aml.xml", &info) == 0)
    GTEST_SKIP() << "/storage/lumacast-aml.xml exists on this machine";
  CLumacastAddonSettings settings;
  testing::internal::CaptureStderr();
  settings.LoadFromFile();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(settings.BuildCommandLine(), "-p 100");
}

}  // namespace
