// The -g mode as a process: the add-on settings file found from HOME becomes
// one command line on standard output, with status 0 and no connection.

#include "tests/support/daemonfixture.h"
#include "util/filedescriptor.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const int kExitMs = 20000;

const char kSettingsFile[] = ".kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml";
const char kReadFailed[] = "Failed reading lumacast addon settings.xml";

// A settings file in the form Kodi writes since version 18.
const char kNewForm[] = "<settings version=\"2\">\n"
                        "    <setting id=\"hostip\">10.0.0.7</setting>\n"
                        "    <setting id=\"hostport\">812</setting>\n"
                        "    <setting id=\"lumdisable\" default=\"true\">false</setting>\n"
                        "    <setting id=\"movie_autospeed\">0</setting>\n"
                        "    <setting id=\"movie_interpolation\">True</setting>\n"
                        "    <setting id=\"movie_saturation\" default=\"true\">1.5</setting>\n"
                        "    <setting id=\"movie_speed\" default=\"true\">60</setting>\n"
                        "    <setting id=\"movie_threshold\">20</setting>\n"
                        "    <setting id=\"movie_value\">1.0</setting>\n"
                        "</settings>\n";
const char kNewFormLine[] = "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 "
                            "-o speed=60 -o threshold=20 -o value=1.0";

class SettingsImport : public CDaemonTest
{
protected:
  // The home folder below the test directory.
  std::string Home() const { return m_dir.File("home"); }
  // Writes the settings file below the home folder and returns that folder.
  std::string Home(const std::string& content) const
  {
    m_dir.Write(std::string("home/") + kSettingsFile, content);
    return Home();
  }
  // The settings file's path below the home folder, with its folders made
  // and nothing at the path itself.
  std::string SettingsPath() const
  {
    std::filesystem::path path = Home() + "/" + kSettingsFile;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    return path.string();
  }
  // Runs -g with its standard output redirected by a shell ("exec -g"
  // followed by redirection).
  std::unique_ptr<CChildProcess> StartRedirected(const std::string& redirection, const std::string& home) const
  {
    return std::make_unique<CChildProcess>(
      "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" -g " + redirection, LUMACAST_AML_PATH},
      Env(std::vector<std::string>{"HOME=" + home}));
  }
};

TEST_F(SettingsImport, PrintsTheCommandLineWithoutLineFeed)
{
  std::string home = Home("<settings>\n"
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

TEST_F(SettingsImport, NewFormFile)
{
  std::unique_ptr<CChildProcess> child = Start({"-g"}, {"HOME=" + Home(kNewForm)});
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_EQ(child->Out(), kNewFormLine);
  EXPECT_EQ(child->Err(), "");
}

TEST_F(SettingsImport, DisabledAddOnGivesPriority255)
{
  std::string text = kNewForm;
  text.replace(text.find(">false<"), 7, ">true<");
  std::unique_ptr<CChildProcess> child = Start({"-g"}, {"HOME=" + Home(text)});
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_EQ(child->Out(), "-p 255" + std::string(kNewFormLine).substr(6));
}

// The settings file with one element's text replaced (or the element taken
// out, for a null value).
std::string NewFormWith(const std::string& id, const char* value)
{
  std::string text = kNewForm;
  size_t start = text.find("<setting id=\"" + id + "\"");
  size_t end = text.find('\n', start) + 1;
  std::string element;
  if (value != nullptr)
    element = "    <setting id=\"" + id + "\">" + value + "</setting>\n";
  text.replace(start, end - start, element);
  return text;
}

// Whatever is empty or refused in the file, the printed line starts the
// daemon, split as the unit and the add-on's launcher split it, and the
// daemon accepts every option of it: it connects to what the line names and
// applies each light option. Each value left out although it was set is
// named in one line on stderr.
TEST_F(SettingsImport, TheLineStartsTheDaemon)
{
  // The add-on's launcher as the add-on holds it: bin/lumacast-aml next to
  // the daemon of the box's architecture.
  std::string bin = m_dir.File("addon/bin");
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(LAUNCHER_PATH, bin + "/lumacast-aml");
  std::filesystem::copy_file(START_IMPORTED_PATH, bin + "/start-imported.sh");
  std::filesystem::create_symlink(LUMACAST_AML_PATH, bin + "/lumacast-aml.aarch64");
  std::string osrelease = m_dir.Write("os-release", "LIBREELEC_ARCH=box.aarch64\n");
  Script("lights=left,right\n");

  const std::vector<std::string> kAllOptions = {"setoption -1 autospeed 0",    "setoption -1 interpolation true",
                                                "setoption -1 saturation 1.5", "setoption -1 speed 60",
                                                "setoption -1 threshold 20",   "setoption -1 value 1.0"};
  std::vector<std::string> nosaturation = kAllOptions;
  nosaturation.erase(nosaturation.begin() + 2);
  const std::string kNotAPort = "\" left out: not a port from 0 to 65535\n";
  struct CStartCase
  {
    const char* name;
    std::string content;
    std::string connect;
    std::vector<std::string> options;
    std::string leftout;
  };
  const CStartCase cases[] = {
    {"the port cleared", NewFormWith("hostport", ""), "connect 10.0.0.7 -1 5000000", kAllOptions, ""},
    {"a key the add-on does not have", NewFormWith("movie_autospeed", nullptr), "connect 10.0.0.7 812 5000000",
     std::vector<std::string>(kAllOptions.begin() + 1, kAllOptions.end()), ""},
    {"a file of zeros", std::string(4096, '\0'), "connect (null) -1 5000000", {}, ""},
    {"an IPv6 address", NewFormWith("hostip", "::1"), "connect ::1 812 5000000", kAllOptions, ""},
    {"port 0, the library's default", NewFormWith("hostport", "0"), "connect 10.0.0.7 -1 5000000", kAllOptions,
     ""},
    {"a scope id with \":\"", NewFormWith("hostip", "fe80::1%eth0:1"), "connect  812 5000000", kAllOptions,
     "Setting hostip \"fe80::1%eth0:1\" left out: -s cannot carry this address\n"},
    {"a port above 65535", NewFormWith("hostport", "99999"), "connect 10.0.0.7 -1 5000000", kAllOptions,
     "Setting hostport \"99999" + kNotAPort},
    {"a negative port", NewFormWith("hostport", "-1"), "connect 10.0.0.7 -1 5000000", kAllOptions,
     "Setting hostport \"-1" + kNotAPort},
    {"a word for a port", NewFormWith("hostport", "port"), "connect 10.0.0.7 -1 5000000", kAllOptions,
     "Setting hostport \"port" + kNotAPort},
    {"full-width digits", NewFormWith("hostport", "\xEF\xBC\x98\xEF\xBC\x91\xEF\xBC\x92"),
     "connect 10.0.0.7 -1 5000000", kAllOptions,
     "Setting hostport \"\xEF\xBC\x98\xEF\xBC\x91\xEF\xBC\x92" + kNotAPort},
    {"a \":\" in a light option's value", NewFormWith("movie_saturation", "1:5"), "connect 10.0.0.7 812 5000000",
     nosaturation,
     "Setting movie_saturation \"1:5\" left out: -o would take \"saturation=1\" for the name of a light\n"},
    {"an address in brackets already", NewFormWith("hostip", "[::1]"), "connect  812 5000000", kAllOptions,
     "Setting hostip \"[::1]\" left out: -s cannot carry this address\n"},
  };
  for (const CStartCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string home = Home(c.content);
    std::string arguments = m_dir.Write("arguments", "lightaddon\n" + home + "\n");
    const std::pair<const char*, std::vector<std::string>> starts[] = {
      {"the unit", {START_IMPORTED_PATH, LUMACAST_AML_PATH}},
      {"the launcher", {bin + "/lumacast-aml", "--unit", arguments}},
    };
    for (const auto& start : starts)
    {
      SCOPED_TRACE(start.first);
      m_dir.Write("calls", "");
      CChildProcess daemon(
        "/bin/sh", start.second,
        Env({"HOME=" + home, "LUMACAST_OS_RELEASE=" + osrelease, "LUMACAST_LOADER_ROOT=/none"}));
      ASSERT_TRUE(daemon.WaitForOutput(1, "Connection to lumacastd opened\n", kExitMs)) << daemon.Err();
      // The light options are applied right after the connection opens.
      long long deadline = NowMs() + kExitMs;
      while (CallsStartingWith("setoption").size() < c.options.size() && daemon.Running() && NowMs() < deadline)
        SleepMs(10);
      daemon.Pump(100);
      EXPECT_TRUE(daemon.Running()) << daemon.Err();
      daemon.Signal(SIGTERM);
      EXPECT_EQ(daemon.Wait(kExitMs), 0) << daemon.Err();
      EXPECT_EQ(CallsStartingWith("connect"), std::vector<std::string>{c.connect});
      EXPECT_EQ(CallsStartingWith("setoption"), c.options);
      EXPECT_EQ(daemon.Err().find("ERROR"), std::string::npos) << daemon.Err();
      EXPECT_EQ(daemon.Err().compare(0, c.leftout.size(), c.leftout), 0) << daemon.Err();
    }
  }
}

// Nothing but a regular file is read, and -g never waits for one: a hang
// here ends in the kill after kExitMs and fails the test.
TEST_F(SettingsImport, NoRegularFileIsAFailedRead)
{
  struct CPathCase
  {
    const char* name;
    void (*make)(const std::string& path);
  };
  const CPathCase cases[] = {
    {"a FIFO without a writer", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    {"a directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
    {"/dev/null", [](const std::string& path) { ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); }},
    {"/dev/zero", [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
  };
  for (const CPathCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string path = SettingsPath();
    c.make(path);
    std::unique_ptr<CChildProcess> child = Start({"-g"}, {"HOME=" + Home()});
    EXPECT_EQ(child->Wait(kExitMs), 0);
    EXPECT_EQ(child->Out(), "-p 100");
    EXPECT_EQ(child->Err(), kReadFailed);
  }
}

// The unit runs -g as root for a home that may belong to the media centre's
// own user: only that user's file is read, whatever the path leads to.
TEST_F(SettingsImport, ReadsOnlyAFileOfTheHomesOwner)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  const uid_t kUser = 65534;
  const char kSecret[] = "token-4f1c9e";
  std::string secret = m_dir.Write("root-only.xml", std::string("<setting id=\"hostip\" value=\"") + kSecret +
                                                      "\" /><setting id=\"hostport\" value=\"1\" />");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  std::string own = m_dir.Write("user.xml", kNewForm);
  ASSERT_EQ(chown(own.c_str(), kUser, kUser), 0);

  auto symbolic = [](const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  };
  auto hard = [](const std::string& target, const std::string& path) {
    ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
  };
  struct COwnerCase
  {
    const char* name;
    uid_t homeowner;
    std::function<void(const std::string& target, const std::string& path)> make;
    std::string target;
    std::string out;
    std::string err;
  };
  const std::string secretline = std::string("-p 100 -s ") + kSecret + ":1";
  std::string fifo = m_dir.File("root-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const COwnerCase cases[] = {
    {"a link to a root-only file", kUser, symbolic, secret, "-p 100", kReadFailed},
    {"a link to a root FIFO", kUser, symbolic, fifo, "-p 100", kReadFailed},
    {"a hard link to a root-only file", kUser, hard, secret, "-p 100", kReadFailed},
    {"a file of the user", kUser, hard, own, kNewFormLine, ""},
    {"a link to a file of the user", kUser, symbolic, own, kNewFormLine, ""},
    {"root's home: root's files are read, as on a box", 0, symbolic, secret, secretline, ""},
  };
  for (const COwnerCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string path = SettingsPath();
    c.make(c.target, path);
    ASSERT_EQ(chown(Home().c_str(), c.homeowner, c.homeowner), 0);
    // Any open of the target is reported (an O_PATH descriptor is not an
    // open): a file of another user is not even opened.
    CFileDescriptor watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.IsOpen());
    ASSERT_GE(inotify_add_watch(watch.Get(), c.target.c_str(), IN_OPEN), 0);
    std::unique_ptr<CChildProcess> child = Start({"-g"}, {"HOME=" + Home()});
    EXPECT_EQ(child->Wait(kExitMs), 0);
    EXPECT_EQ(child->Out(), c.out);
    EXPECT_EQ(child->Err(), c.err);
    char events[4096];
    EXPECT_EQ(read(watch.Get(), events, sizeof(events)) > 0, c.err.empty());
  }
}

// A line that cannot be written whole is an error, so that a service unit
// never starts the daemon with a lost or half a command line.
TEST_F(SettingsImport, LineThatCannotBeWrittenEndsWithStatus1)
{
  struct COutputCase
  {
    const char* redirection;
    int error;
  };
  const COutputCase cases[] = {{">/dev/full", ENOSPC}, {">&-", EBADF}};
  std::string home = Home(kNewForm);
  for (const COutputCase& c : cases)
  {
    SCOPED_TRACE(c.redirection);
    std::unique_ptr<CChildProcess> child = StartRedirected(c.redirection, home);
    EXPECT_EQ(child->Wait(kExitMs), 1);
    EXPECT_EQ(child->Err(), "ERROR: " + std::string(strerror(c.error)) + "\n");
  }
}

}  // namespace
