// The status the daemon publishes into LUMACAST_STATUS_DIR, and the frame it
// hands over on SIGUSR1: the daemon as a process, against the client library
// test double and the device emulation.

#include "tests/support/daemonfixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace
{

const int kWaitMs = 20000;  // generous: shared machines stall
using Strings = std::vector<std::string>;
using Status = std::map<std::string, std::string>;

const Strings kKeys = {"state",  "since", "pid",    "version", "server", "priority", "library",
                       "device", "code",  "option", "error",   "fps",    "frame",    "written"};

// The key=value lines of a status file; empty when there is none.
Status ParseStatus(const std::string& text)
{
  Status status;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
  {
    std::string line = text.substr(start, end - start);
    size_t equals = line.find('=');
    if (equals != std::string::npos)
      status[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return status;
}

// The keys of a status text, in their order.
Strings KeysOf(const std::string& text)
{
  Strings keys;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    keys.push_back(text.substr(start, text.find('=', start) - start));
  return keys;
}

std::string Repeat(const std::string& text, int times)
{
  std::string repeated;
  for (int i = 0; i < times; i++)
    repeated += text;
  return repeated;
}

class StatusFolder : public CDaemonTest
{
protected:
  void SetUp() override
  {
    std::filesystem::create_directory(Folder());
    Control("video=1\n");
  }

  std::string Folder() const { return m_dir.File("status.d"); }
  std::string StatusPath() const { return Folder() + "/status"; }
  Status Read() const { return ParseStatus(ReadFile(StatusPath())); }

  // Replaces the emulation's control file in one step.
  void Control(const std::string& text)
  {
    m_dir.Write("control.new", text);
    std::rename(m_dir.File("control.new").c_str(), m_dir.File("control").c_str());
  }

  // Starts the daemon with the emulation preloaded and the status folder
  // named (or not: publish false).
  std::unique_ptr<CChildProcess> StartDaemon(const Strings& args, bool publish = true,
                                             const std::string& preload = AMLSIM_PATH)
  {
    Strings env = {"LD_PRELOAD=" + preload, "AMLSIM_CONTROL=" + m_dir.File("control"),
                   "AMLSIM_TRACE=" + m_dir.File("trace")};
    env.push_back(publish ? "LUMACAST_STATUS_DIR=" + Folder() : "-LUMACAST_STATUS_DIR");
    return std::make_unique<CChildProcess>(LUMACAST_AML_PATH, args, Env(env));
  }

  // Waits until the status says state; returns it.
  Status WaitForState(CChildProcess& child, const std::string& state)
  {
    long long deadline = NowMs() + kWaitMs;
    Status status = Read();
    while (status["state"] != state && NowMs() < deadline)
    {
      child.Pump(20);
      status = Read();
    }
    EXPECT_EQ(status["state"], state) << ReadFile(StatusPath()) << child.Err();
    return status;
  }

  // Sends the request and waits until the status is written anew; returns it.
  Status Request(CChildProcess& child)
  {
    std::string before = Read()["written"];
    child.Signal(SIGUSR1);
    long long deadline = NowMs() + kWaitMs;
    Status status = Read();
    while (status["written"] == before && NowMs() < deadline)
    {
      child.Pump(20);
      status = Read();
    }
    EXPECT_NE(status["written"], before)
      << "the request was not answered: " << ReadFile(StatusPath()) << child.Out();
    return status;
  }

  bool WaitForCalls(CChildProcess& child, const std::string& prefix, size_t count)
  {
    long long deadline = NowMs() + kWaitMs;
    while (CallsStartingWith(prefix).size() < count)
    {
      if (NowMs() > deadline || !child.Running())
        return false;
      child.Pump(20);
    }
    return true;
  }

  Strings FolderEntries() const
  {
    Strings names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(StatusFolder, EachStateIsReachedWithItsCause)
{
  struct CCase
  {
    std::string name;
    std::string script;
    std::string control;
    Strings args;
    std::string state;
    std::string code;
    std::string option;
    std::string error;
  };
  const CCase cases[] = {
    {"no server",
     "connect_fail=1000\nconnect_error=no answer from 127.0.0.1:19444\n",
     "video=1\n",
     {"-s", "127.0.0.1:19444"},
     "connecting",
     "connect",
     "",
     "no answer from 127.0.0.1:19444"},
    // Control characters become spaces; a text too long is cut at a
    // character's start (here within the 255th two-byte character).
    {"a long error",
     "connect_fail=1000\nconnect_error=\t\t" + Repeat("\xc3\xa9", 400) + "\n",
     "video=1\n",
     {},
     "connecting",
     "connect",
     "",
     "  " + Repeat("\xc3\xa9", 254)},
    {"no device node", "", "capture=missing\n", {}, "waiting-device", "ENOENT", "", "No such file or directory"},
    {"no video", "", "video=0\n", {}, "no-video", "", "", ""},
    {"capturing", "", "video=1\n", {"-p", "77"}, "capturing", "", "", ""},
  };
  for (const CCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(StatusPath());
    Script(c.script);
    Control(c.control);
    std::unique_ptr<CChildProcess> child = StartDaemon(c.args);
    Status status = WaitForState(*child, c.state);
    EXPECT_EQ(status["code"], c.code);
    EXPECT_EQ(status["option"], c.option);
    EXPECT_EQ(status["error"], c.error);
    EXPECT_EQ(status["pid"], std::to_string(child->Pid()));
    EXPECT_EQ(status["device"], "/dev/amvideocap0");
    EXPECT_EQ(status["library"], std::string(DOUBLE_DIR) + "/liblumacast.so");
    EXPECT_FALSE(status["version"].empty());
    EXPECT_EQ(KeysOf(ReadFile(StatusPath())), kKeys);
    if (c.name == "no server")
    {
      EXPECT_EQ(status["server"], "127.0.0.1:19444");
    }
    if (c.state == "capturing")
    {
      EXPECT_EQ(status["priority"], "77");
    }

    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(kWaitMs), 0);
    status = Read();
    EXPECT_EQ(status["state"], "stopped");
    EXPECT_EQ(status["pid"], std::to_string(child->Pid()));
  }
}

TEST_F(StatusFolder, LibraryFailuresNameTheirReason)
{
  // Not loadable: written before the command line is read, so it names no
  // server or device; the earlier failure's start is kept on a restart.
  CTempDir empty;
  Strings env = {"LUMACAST_STATUS_DIR=" + Folder()};
  CChildProcess first(LUMACAST_AML_PATH, {"-s", "10.0.0.1"}, Env(empty.Path(), env));
  EXPECT_EQ(first.Wait(kWaitMs), 1);
  EXPECT_EQ(CountOf(first.Err(), "\n"), 1) << first.Err();
  Status status = Read();
  EXPECT_EQ(status["state"], "library");
  EXPECT_EQ(status["code"], "load");
  EXPECT_NE(status["error"].find("liblumacast.so"), std::string::npos) << status["error"];
  EXPECT_EQ(status["library"], "");
  EXPECT_EQ(status["server"], "");
  // As the unit restarts it: the same failure keeps the start the earlier
  // process wrote (made an old one here), another one begins now.
  std::string earlier = ReadFile(StatusPath());
  size_t since = earlier.find("\nsince=") + 7;
  earlier.replace(since, earlier.find('\n', since) - since, "1000");
  m_dir.Write("status.d/status", earlier);
  CChildProcess again(LUMACAST_AML_PATH, {}, Env(empty.Path(), env));
  EXPECT_EQ(again.Wait(kWaitMs), 1);
  Status later = Read();
  EXPECT_EQ(later["pid"], std::to_string(again.Pid()));
  EXPECT_EQ(later["since"], "1000");
  m_dir.Write("status.d/status", std::regex_replace(earlier, std::regex("\nerror=[^\n]*"), "\nerror=other"));
  CChildProcess other(LUMACAST_AML_PATH, {}, Env(empty.Path(), env));
  EXPECT_EQ(other.Wait(kWaitMs), 1);
  EXPECT_GE(std::stoll(Read()["since"]), std::stoll(status["since"]));

  // A light option the library refuses: the option and the library's reason.
  Script("refuse_option=speed\nrefuse_error=speed must lie between 0 and 100\n");
  std::unique_ptr<CChildProcess> child = StartDaemon({"-o", "value=2", "-o", "speed=500"});
  EXPECT_EQ(child->Wait(kWaitMs), 1);
  EXPECT_NE(child->Err().find("ERROR: speed must lie between 0 and 100\n"), std::string::npos) << child->Err();
  status = Read();
  EXPECT_EQ(status["state"], "library");
  EXPECT_EQ(status["code"], "option");
  EXPECT_EQ(status["option"], "speed=500");
  EXPECT_EQ(status["error"], "speed must lie between 0 and 100");
  EXPECT_EQ(status["library"], std::string(DOUBLE_DIR) + "/liblumacast.so");
}

TEST_F(StatusFolder, TheFrameOnRequestIsTheCapturedPicture)
{
  Control("video=1\npattern=corner\n");
  std::unique_ptr<CChildProcess> child = StartDaemon({});
  WaitForState(*child, "capturing");
  EXPECT_EQ(Read()["frame"], "");
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 20));  // two seconds of frames
  Status status = Request(*child);
  EXPECT_EQ(status["state"], "capturing");
  EXPECT_FALSE(status["frame"].empty());
  EXPECT_LE(std::stod(status["frame"]), std::stod(status["written"]));
  EXPECT_GE(std::stod(status["frame"]), std::stod(status["written"]) - 2.0);
  double fps = std::stod(status["fps"]);
  EXPECT_GT(fps, 5.0);
  EXPECT_LE(fps, 10.5);

  std::string ppm = ReadFile(Folder() + "/frame.ppm");
  const std::string header = "P6\n160 160\n255\n";
  ASSERT_EQ(ppm.size(), header.size() + 160u * 160u * 3u);
  EXPECT_EQ(ppm.substr(0, header.size()), header);
  // The emulation's corner picture: blue x + 10, green y + 20, red x + y + 30.
  const unsigned char* pixels = reinterpret_cast<const unsigned char*>(ppm.data() + header.size());
  for (int y = 0; y < 160; y++)
  {
    for (int x = 0; x < 160; x++)
    {
      const unsigned char* rgb = pixels + (y * 160 + x) * 3;
      ASSERT_EQ(rgb[0], (x + y + 30) & 255) << x << "," << y;
      ASSERT_EQ(rgb[1], (y + 20) & 255) << x << "," << y;
      ASSERT_EQ(rgb[2], (x + 10) & 255) << x << "," << y;
    }
  }

  // Video gone: the last frame is still handed over, with its time.
  Control("video=0\npattern=solid:1,2,3\n");
  WaitForState(*child, "no-video");
  Status idle = Request(*child);
  EXPECT_EQ(idle["frame"], status["frame"]);
  EXPECT_EQ(ReadFile(Folder() + "/frame.ppm"), ppm);
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kWaitMs), 0);
  EXPECT_EQ(FolderEntries(), (Strings{"frame.ppm", "status"}));  // no temporary left
}

TEST_F(StatusFolder, NothingIsWrittenPerFrameNorAllocated)
{
  std::unique_ptr<CChildProcess> child = StartDaemon({}, true, std::string(AMLSIM_PATH) + ":" + ALLOCSPY_PATH);
  WaitForState(*child, "capturing");
  struct stat before;
  ASSERT_EQ(stat(StatusPath().c_str(), &before), 0);
  std::string text = ReadFile(StatusPath());
  size_t sends = CallsStartingWith("sendrgb").size();
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", sends + 20));
  struct stat after;
  ASSERT_EQ(stat(StatusPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the status was written again";
  EXPECT_EQ(ReadFile(StatusPath()), text);
  EXPECT_EQ(FolderEntries(), Strings{"status"});

  // A request costs no allocation either.
  Request(*child);
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", sends + 22));
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kWaitMs), 0);
#ifndef LUMACAST_SANITIZE
  Strings sent = CallsStartingWith("sendrgb");
  auto allocations = [](const std::string& send) { return atol(send.c_str() + send.find("allocs=") + 7); };
  ASSERT_GT(allocations(sent[1]), 0) << sent[1];  // the counter is in place
  EXPECT_EQ(allocations(sent.back()), allocations(sent[1])) << sent[1] << " / " << sent.back();
#endif
}

TEST_F(StatusFolder, RequestsDisturbNeitherTheOutputNorTheWaits)
{
  // Without the folder: nothing is written, and the request changes nothing.
  std::unique_ptr<CChildProcess> quiet = StartDaemon({}, false);
  ASSERT_TRUE(WaitForCalls(*quiet, "sendrgb", 3)) << quiet->Err();
  for (int i = 0; i < 20; i++)
  {
    quiet->Signal(SIGUSR1);
    quiet->Pump(5);
  }
  ASSERT_TRUE(WaitForCalls(*quiet, "sendrgb", CallsStartingWith("sendrgb").size() + 3));
  quiet->Signal(SIGTERM);
  EXPECT_EQ(quiet->Wait(kWaitMs), 0);
  EXPECT_EQ(quiet->Err(), "Using device: /dev/amvideocap0 \ncaught SIGTERM\n");
  EXPECT_EQ(CountOf(quiet->Out(), "\n"), 5) << quiet->Out();
  EXPECT_TRUE(FolderEntries().empty());

  // Requests during a connect and during the wait after it: the connect is
  // not cut short, the wait goes on to its 10 seconds.
  m_dir.Write("calls", "");
  Script("connect_fail=1000\nconnect_delay_ms=300\n");
  std::unique_ptr<CChildProcess> child = StartDaemon({});
  ASSERT_TRUE(WaitForCalls(*child, "init", 1));
  child->Signal(SIGUSR1);
  ASSERT_TRUE(child->WaitForOutput(1, "Waiting 10 seconds before trying again\n", kWaitMs));
  Status waiting = Request(*child);
  EXPECT_EQ(waiting["state"], "connecting");
  EXPECT_EQ(waiting["frame"], "");
  Request(*child);
  child->Pump(1000);
  EXPECT_EQ(CallsStartingWith("connect").size(), 1u) << "the wait was cut short";
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kWaitMs), 0);
  EXPECT_EQ(child->Err(), "Using device: /dev/amvideocap0 \nERROR: connection refused by the test double\n"
                          "caught SIGTERM\n");
  EXPECT_EQ(Read()["state"], "stopped");
  EXPECT_EQ(FolderEntries(), Strings{"status"});  // no frame ever captured
}

}  // namespace
