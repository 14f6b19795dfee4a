// The whole stack on one machine: the daemon with the stand-in client library
// and light server, and the device emulation playing a picture.

#include "sim/lumacastd/serverprocess.h"
#include "tests/support/childprocess.h"
#include "tests/support/tempdir.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Runs the daemon as a child process under a preloaded device emulation and checks what a separate
// server process records from it. The fixture's temporary directory links test and emulation: a
// control file sets the picture before the daemon starts, and a trace file shows how often the
// daemon has read. Each test starts a server first, because its port goes into the daemon's
// settings, then waits for the expected colours. At the end the daemon gets SIGTERM before the
// last server is stopped.
const int kWaitMs = 20000;
using Strings = std::vector<std::string>;
using Fields = std::map<std::string, std::string>;

// The split picture (left half red, right half blue) on the server's lights,
// shown at a priority.
Fields Split(const std::string& priority)
{
  Fields fields = {{"priority", priority}};
  // The top and bottom lights are numbered from left to right, so 1 and 2 lie on the red half and
  // 3 and 4 on the blue one.
  for (const char* light : {"top1", "top2", "bottom1", "bottom2", "left1", "left2", "left3"})
    fields[light] = "255,0,0";
  for (const char* light : {"top3", "top4", "bottom3", "bottom4", "right1", "right2", "right3"})
    fields[light] = "0,0,255";
  return fields;
}

class EndToEnd : public ::testing::Test
{
protected:
  void SetUp() override { m_dir.Write("control", "video=1\npattern=split\n"); }

  std::unique_ptr<CChildProcess> StartDaemon(const Strings& args)
  {
    // The preload is set in the child's environment only, so the test process itself runs without
    // the emulation.
    Strings env = {"LD_LIBRARY_PATH=" SIM_LUMACAST_DIR, "LD_PRELOAD=" AMLSIM_PATH,
                   "AMLSIM_CONTROL=" + m_dir.File("control"), "AMLSIM_TRACE=" + m_dir.File("trace")};
    return std::make_unique<CChildProcess>(LUMACAST_AML_PATH, args, env);
  }

  // Reads the whole trace again on each call and returns a running total, so a rate needs the
  // difference of two calls.
  size_t Reads() const
  {
    std::istringstream trace(ReadFile(m_dir.File("trace")));
    size_t count = 0;
    // With position 0, rfind matches only at the start of the line, and the comparison adds 1 or
    // 0.
    for (std::string line; std::getline(trace, line);)
      count += line.rfind("pread ", 0) == 0;
    return count;
  }

  // The command line that -g prints for add-on settings with this host and
  // port (a file of the form Kodi writes, in a home of its own).
  std::string ImportLine(const std::string& host, int port)
  {
    std::string path = m_dir.Path() + "/home";
    mkdir(path.c_str(), 0755);
    for (const char* part : {"/.kodi", "/userdata", "/addon_data", "/script.xbmc.lumacast"})
    {
      path += part;
      mkdir(path.c_str(), 0755);
    }
    m_dir.Write("home/.kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml",
                "<settings version=\"2\">\n"
                "    <setting id=\"hostip\">" +
                  host +
                  "</setting>\n"
                  "    <setting id=\"hostport\">" +
                  std::to_string(port) +
                  "</setting>\n"
                  "    <setting id=\"movie_autospeed\">0</setting>\n"
                  "    <setting id=\"movie_interpolation\">False</setting>\n"
                  "    <setting id=\"movie_saturation\">1.0</setting>\n"
                  "    <setting id=\"movie_speed\">100</setting>\n"
                  "    <setting id=\"movie_threshold\">0</setting>\n"
                  "    <setting id=\"movie_value\">1.0</setting>\n"
                  "</settings>\n");

    CChildProcess import(LUMACAST_AML_PATH, {"-g"},
                         {"LD_LIBRARY_PATH=" SIM_LUMACAST_DIR, "HOME=" + m_dir.Path() + "/home"});
    EXPECT_EQ(import.Wait(kWaitMs), 0) << import.Err();
    EXPECT_EQ(import.Err(), "");
    return import.Out();
  }

  // Runs the daemon with line split into words, as a shell runs
  // $(lumacast-aml -g), until the server shows the picture, then stops both.
  void RunWithLine(CServerProcess& server, const std::string& line)
  {
    Strings args;
    std::istringstream words(line);
    for (std::string word; words >> word;)
      args.push_back(word);
    std::unique_ptr<CChildProcess> daemon = StartDaemon(args);
    std::string record;
    ASSERT_TRUE(server.WaitForRecord(Split("100"), record, kWaitMs)) << record << daemon->Err();
    EXPECT_EQ(daemon->Err().find("ERROR"), std::string::npos) << daemon->Err();
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->Wait(kWaitMs), 0);
    EXPECT_EQ(server.Stop(), 0);
  }

  CTempDir m_dir;
};

TEST_F(EndToEnd, LightsFollowTheVideoAndComeBackWithTheServer)
{
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  int port = server.Port();
  std::unique_ptr<CChildProcess> daemon = StartDaemon({"-s", "127.0.0.1:" + std::to_string(port), "-p", "100"});
  std::string record;
  ASSERT_TRUE(server.WaitForRecord(Split("100"), record, kWaitMs)) << record;

  // About ten frames a second (loosely: the machine is shared).
  size_t before = Reads();
  long long start = NowMs();
  SleepMs(2000);
  // Divides by the measured time, as the sleep may overrun: 20 reads in 2.5 seconds give 8.0, not
  // 10.
  double rate = (Reads() - before) / ((NowMs() - start) / 1000.0);
  EXPECT_GE(rate, 5.0);
  EXPECT_LE(rate, 11.0);

  // The server goes away: the send fails and the daemon keeps trying.
  EXPECT_EQ(server.Stop(), 0);
  ASSERT_TRUE(daemon->WaitForOutput(1, "Waiting 10 seconds before trying again\n", kWaitMs)) << daemon->Err();
  EXPECT_NE(daemon->Err().find("ERROR: "), std::string::npos);

  // Back on the same port: the lights follow the video again, same daemon.
  CServerProcess again;
  ASSERT_TRUE(again.Start({"--port", std::to_string(port)}));
  // The daemon pauses 10 seconds between tries, so this wait is longer than kWaitMs. The first
  // connection already printed this line, hence the 2.
  ASSERT_TRUE(daemon->WaitForOutput(1, "Connection to lumacastd opened\n", 30000, 2)) << daemon->Err();
  ASSERT_TRUE(again.WaitForRecord(Split("100"), record, kWaitMs)) << record;
  EXPECT_TRUE(daemon->Running());

  // Stopping gives the lights back: nobody is shown.
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(kWaitMs), 0);
  // The server must still be running here to record that the daemon has gone.
  EXPECT_TRUE(again.WaitForRecord({{"client", "-"}}, record, kWaitMs)) << record;
  EXPECT_EQ(again.Stop(), 0);
}

TEST_F(EndToEnd, RunsWithTheCommandLineFromTheAddonSettings)
{
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  std::string line = ImportLine("127.0.0.1", server.Port());
  EXPECT_EQ(line, "-p 100 -s 127.0.0.1:" + std::to_string(server.Port()) +
                    " -o autospeed=0 -o interpolation=false -o saturation=1.0 -o speed=100 -o threshold=0"
                    " -o value=1.0");
  RunWithLine(server, line);
}

// The IPv6 path as a whole: an address with a scope id in the add-on, the
// bracketed -s that -g prints for it, and the library connecting to it.
TEST_F(EndToEnd, RunsOverIpv6WithAScopeId)
{
  if (!HasIpv6Loopback())
    GTEST_SKIP() << "no IPv6 loopback address on this machine";
  CServerProcess server;
  ASSERT_TRUE(server.Start({"--address", "::1"}));
  std::string line = ImportLine("::1%lo", server.Port());
  EXPECT_EQ(line.substr(0, line.find(" -o ")), "-p 100 -s [::1%lo]:" + std::to_string(server.Port()));
  RunWithLine(server, line);
}

}  // namespace
