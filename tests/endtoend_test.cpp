// The whole stack on one machine: the daemon with the stand-in client library
// and light server, and the device emulation playing a picture.

#include "tests/support/childprocess.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const int kWaitMs = 20000;
using Strings = std::vector<std::string>;

long long NowMs()
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms)
{
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0)
  {
  }
}

Strings Lines(const std::string& text)
{
  Strings lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    lines.push_back(line);
  return lines;
}

// One record line of the light server: its fields by name.
std::map<std::string, std::string> Fields(const std::string& line)
{
  std::map<std::string, std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (stream >> field)
  {
    size_t equals = field.find('=');
    if (equals != std::string::npos)
      fields[field.substr(0, equals)] = field.substr(equals + 1);
  }
  return fields;
}

class EndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
      m_dir.Write("control", "video=1\npattern=split\n");
    }

    // Starts the light server (on a free port unless one is given) and
    // returns once it listens.
    std::unique_ptr<CChildProcess> StartServer(int port = 0)
    {
      std::string portfile = m_dir.File("port");
      std::remove(portfile.c_str());
      auto server = std::make_unique<CChildProcess>(
          LUMACASTD_PATH, Strings{"--port", std::to_string(port), "--port-file", portfile, "--record",
                                  m_dir.File("record")});
      long long deadline = NowMs() + kWaitMs;
      struct stat info;
      while (stat(portfile.c_str(), &info) != 0 && NowMs() < deadline)
        server->Pump(20);
      m_port = atoi(ReadFile(portfile).c_str());
      EXPECT_GT(m_port, 0) << server->Err();
      return server;
    }

    std::unique_ptr<CChildProcess> StartDaemon(const Strings& args, const Strings& extra = {})
    {
      Strings env = {"LD_LIBRARY_PATH=" SIM_LUMACAST_DIR, "LD_PRELOAD=" AMLSIM_PATH,
                     "AMLSIM_CONTROL=" + m_dir.File("control"), "AMLSIM_TRACE=" + m_dir.File("trace")};
      env.insert(env.end(), extra.begin(), extra.end());
      return std::make_unique<CChildProcess>(LUMACAST_AML_PATH, args, env);
    }

    // Waits until the record's last line shows a client with the split
    // picture: the left lights red and the right lights blue.
    bool WaitForSplit(CChildProcess& daemon, int timeoutms = kWaitMs)
    {
      long long deadline = NowMs() + timeoutms;
      while (NowMs() < deadline)
      {
        Strings lines = Lines(ReadFile(m_dir.File("record")));
        if (!lines.empty() && ShowsSplit(Fields(lines.back())))
          return true;
        daemon.Pump(50);
      }
      return false;
    }

    static bool ShowsSplit(const std::map<std::string, std::string>& fields)
    {
      if (fields.count("client") == 0 || fields.at("client") == "-")
        return false;
      for (const char* light : {"top1", "top2", "bottom1", "bottom2", "left1", "left2", "left3"})
      {
        if (fields.count(light) == 0 || fields.at(light) != "255,0,0")
          return false;
      }
      for (const char* light : {"top3", "top4", "bottom3", "bottom4", "right1", "right2", "right3"})
      {
        if (fields.count(light) == 0 || fields.at(light) != "0,0,255")
          return false;
      }
      return true;
    }

    size_t Reads() const
    {
      size_t count = 0;
      for (const std::string& line : Lines(ReadFile(m_dir.File("trace"))))
        count += line.rfind("pread ", 0) == 0;
      return count;
    }

    CTempDir m_dir;
    int m_port = 0;
};

TEST_F(EndToEnd, LightsFollowTheVideoAndComeBackWithTheServer)
{
  std::unique_ptr<CChildProcess> server = StartServer();
  std::unique_ptr<CChildProcess> daemon = StartDaemon({"-s", "127.0.0.1:" + std::to_string(m_port), "-p", "100"});
  ASSERT_TRUE(WaitForSplit(*daemon)) << daemon->Err() << ReadFile(m_dir.File("record"));
  EXPECT_EQ(Fields(Lines(ReadFile(m_dir.File("record"))).back())["priority"], "100");

  // About ten frames a second (loosely: the machine is shared).
  size_t before = Reads();
  long long start = NowMs();
  SleepMs(2000);
  double rate = (Reads() - before) / ((NowMs() - start) / 1000.0);
  EXPECT_GE(rate, 5.0);
  EXPECT_LE(rate, 11.0);

  // The server goes away: the send fails and the daemon keeps trying.
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(kWaitMs), 0);
  ASSERT_TRUE(daemon->WaitForOutput(1, "Waiting 10 seconds before trying again\n", kWaitMs)) << daemon->Err();
  EXPECT_NE(daemon->Err().find("ERROR: "), std::string::npos);

  // Back on the same port: the lights follow the video again, same daemon.
  std::remove(m_dir.File("record").c_str());
  server = StartServer(m_port);
  ASSERT_TRUE(daemon->WaitForOutput(1, "Connection to lumacastd opened\n", 30000, 2)) << daemon->Err();
  ASSERT_TRUE(WaitForSplit(*daemon));
  EXPECT_TRUE(daemon->Running());

  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(kWaitMs), 0);
  // Stopping hands the lights back: the last record shows nobody.
  SleepMs(200);
  server->Pump(100);
  EXPECT_EQ(Fields(Lines(ReadFile(m_dir.File("record"))).back())["client"], "-");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(kWaitMs), 0);
}

TEST_F(EndToEnd, RunsWithTheCommandLineFromTheAddonSettings)
{
  std::unique_ptr<CChildProcess> server = StartServer();
  std::string dir = m_dir.Path() + "/home/.kodi/userdata/addon_data/script.xbmc.lumacast";
  std::string path = m_dir.Path() + "/home";
  for (const char* part : {"/.kodi", "/userdata", "/addon_data", "/script.xbmc.lumacast"})
  {
    mkdir(path.c_str(), 0755);
    path += part;
  }
  mkdir(path.c_str(), 0755);
  m_dir.Write("home/.kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml",
              "<settings version=\"2\">\n"
              "    <setting id=\"hostip\">127.0.0.1</setting>\n"
              "    <setting id=\"hostport\">" + std::to_string(m_port) + "</setting>\n"
              "    <setting id=\"movie_autospeed\">0</setting>\n"
              "    <setting id=\"movie_interpolation\">False</setting>\n"
              "    <setting id=\"movie_saturation\">1.0</setting>\n"
              "    <setting id=\"movie_speed\">100</setting>\n"
              "    <setting id=\"movie_threshold\">0</setting>\n"
              "    <setting id=\"movie_value\">1.0</setting>\n"
              "</settings>\n");

  CChildProcess import(LUMACAST_AML_PATH, {"-g"}, {"LD_LIBRARY_PATH=" SIM_LUMACAST_DIR, "HOME=" + m_dir.Path() + "/home"});
  ASSERT_EQ(import.Wait(kWaitMs), 0) << import.Err();
  std::string line = import.Out();
  EXPECT_EQ(line, "-p 100 -s 127.0.0.1:" + std::to_string(m_port) +
                      " -o autospeed=0 -o interpolation=false -o saturation=1.0 -o speed=100 -o threshold=0 -o value=1.0");

  // As a shell would run $(lumacast-aml -g): split at spaces.
  Strings args;
  std::istringstream words(line);
  for (std::string word; words >> word;)
    args.push_back(word);
  std::unique_ptr<CChildProcess> daemon = StartDaemon(args);
  ASSERT_TRUE(WaitForSplit(*daemon)) << daemon->Err();
  EXPECT_EQ(daemon->Err().find("ERROR"), std::string::npos) << daemon->Err();
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(kWaitMs), 0);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(kWaitMs), 0);
}

}  // namespace
