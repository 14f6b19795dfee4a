// The daemon as a process: binding the client library, the command line, the
// modes, the connection loop, signals and light options.

#include "tests/support/daemonfixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

const int kExitMs = 20000;  // generous: shared machines stall

using Strings = std::vector<std::string>;

class Daemon : public CDaemonTest
{
protected:
  // Runs the daemon to its end with the double's default library.
  int Run(const Strings& args, std::string& out, std::string& err)
  {
    CChildProcess child(LUMACAST_AML_PATH, args, Env());
    int status = child.Wait(kExitMs);
    out = child.Out();
    err = child.Err();
    return status;
  }
};

TEST_F(Daemon, LibraryAbsentEndsEveryCommandLine)
{
  CTempDir empty;
  for (const Strings& args : {Strings{}, Strings{"-h"}, Strings{"-x"}, Strings{"-g"}})
  {
    CChildProcess child(LUMACAST_AML_PATH, args, Env(empty.Path()));
    EXPECT_EQ(child.Wait(kExitMs), 1);
    EXPECT_EQ(child.Out(), "");
    EXPECT_EQ(child.Err().rfind("ERROR: ", 0), 0u) << child.Err();
    EXPECT_NE(child.Err().find("liblumacast.so"), std::string::npos) << child.Err();
    EXPECT_EQ(CountOf(child.Err(), "\n"), 1) << child.Err();
  }
}

TEST_F(Daemon, AnyMissingEntryPointEndsTheProgram)
{
  const char* names[] = {"lumacast_init",         "lumacast_destroy",      "lumacast_connect",
                         "lumacast_setpriority",  "lumacast_geterror",     "lumacast_getnrlights",
                         "lumacast_getlightname", "lumacast_getnroptions", "lumacast_getoptiondescript",
                         "lumacast_setoption",    "lumacast_getoption",    "lumacast_setscanrange",
                         "lumacast_addpixel",     "lumacast_addpixelxy",   "lumacast_sendrgb",
                         "lumacast_ping"};
  for (int n = 1; n <= 16; n++)
  {
    std::string dir = DOUBLE_MISSING_BASE + std::to_string(n);
    CChildProcess child(LUMACAST_AML_PATH, {"-h"}, Env(dir));
    EXPECT_EQ(child.Wait(kExitMs), 1) << names[n - 1];
    EXPECT_EQ(child.Out(), "") << names[n - 1];
    EXPECT_EQ(child.Err().rfind("ERROR: ", 0), 0u) << child.Err();
    EXPECT_NE(child.Err().find(std::string("undefined symbol: ") + names[n - 1] + "\n"), std::string::npos)
      << child.Err();
    EXPECT_EQ(CountOf(child.Err(), "\n"), 1) << child.Err();
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(Daemon, UsageText)
{
  std::string out, err;
  EXPECT_EQ(Run({"-h"}, out, err), 1);
  EXPECT_EQ(out, UsageText());
  EXPECT_EQ(err, "");

  EXPECT_EQ(Run({"-d", "/dev/x", "-h", "-p", "999"}, out, err), 1);
  EXPECT_EQ(out, UsageText("/dev/x"));
  EXPECT_EQ(err, "");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(Daemon, ListsTheLibraryOptionsWithoutConnecting)
{
  Script("options=speed: smoothing|value: brightness gain|threshold: 0-255\n");
  std::string out, err;
  EXPECT_EQ(Run({"-l", "-x"}, out, err), 1);
  EXPECT_EQ(out, "speed: smoothing\nvalue: brightness gain\nthreshold: 0-255\n");
  EXPECT_EQ(err, "");
  Strings calls = Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].rfind("init ", 0), 0u);
  EXPECT_EQ(calls[1], "getnroptions");
  EXPECT_EQ(calls[2], "getoptiondescript 0");
  EXPECT_EQ(calls[4], "getoptiondescript 2");
  EXPECT_EQ(calls[5], "destroy " + calls[0].substr(5));
}

TEST_F(Daemon, CommandLineErrorsPrintTheMessageAndTheUsage)
{
  struct CCase
  {
    Strings args;
    std::string message;
  };
  // The messages themselves are the flag manager's (its own tests hold them
  // all); here only that they reach the right streams, before any mode.
  const CCase cases[] = {
    {{"-x"}, "Unkown option x"},
    {{"-p", "999", "-h"}, "Wrong option 999 for argument -p"},
  };
  for (const CCase& c : cases)
  {
    std::string out, err;
    EXPECT_EQ(Run(c.args, out, err), 1) << c.message;
    EXPECT_EQ(err, "ERROR: " + c.message + "\n");
    EXPECT_EQ(out, UsageText());
  }
  EXPECT_TRUE(Calls().empty());  // nothing was called, nothing connected
}

// Starts the daemon, waits until it is connected, stops it with SIGTERM and
// returns what it wrote and called.
struct CRun
{
  int status;
  std::string out;
  std::string err;
};

class Connected : public Daemon
{
protected:
  CRun RunUntilConnected(const Strings& args)
  {
    std::unique_ptr<CChildProcess> child = Start(args);
    EXPECT_TRUE(child->WaitForOutput(1, "Connection to lumacastd opened\n", kExitMs)) << child->Err();
    child->Signal(SIGTERM);
    int status = child->Wait(kExitMs);
    return {status, child->Out(), child->Err()};
  }
};

TEST_F(Connected, ConnectsAtPriority255AndStopsOnSigterm)
{
  CRun run = RunUntilConnected({});
  EXPECT_EQ(run.status, 0);
  Strings calls = Calls();
  ASSERT_GE(calls.size(), 4u);
  std::string handle = calls[0].substr(5);
  EXPECT_EQ(run.out, "Connecting to lumacastd(" + handle +
                       ")\nConnection to lumacastd opened\n"
                       "Connection to lumacastd config: width(160), height(160)\nExiting\n");
  EXPECT_EQ(run.err, "Using device: /dev/amvideocap0 \ncaught SIGTERM\n");
  EXPECT_EQ(calls[1], "connect (null) -1 5000000");
  EXPECT_EQ(calls[2], "setpriority 255");
  EXPECT_EQ(calls[3], "getnrlights");
  EXPECT_EQ(calls.back(), "destroy " + handle);
  EXPECT_EQ(CallsStartingWith("connect").size(), 1u);
}

TEST_F(Connected, AddressPortAndDeviceReachTheirUse)
{
  struct CCase
  {
    Strings args;
    std::string connect;
    std::string device;
  };
  const CCase cases[] = {
    {{"-s", "10.0.0.7:812", "-p", "7"}, "connect 10.0.0.7 812 5000000", "/dev/amvideocap0"},
    {{"-s", "a:5", "-s", "b"}, "connect b 5 5000000", "/dev/amvideocap0"},
    {{"-s", ":99"}, "connect  99 5000000", "/dev/amvideocap0"},
    {{"stray", "-s", "host", "-d", "/dev/other", "-y", "on", "-f"}, "connect host -1 5000000", "/dev/other"},
    {{"-y", "2", "-s", "localhost:0x10"}, "connect localhost 16 5000000", "/dev/amvideocap0"},
  };
  for (const CCase& c : cases)
  {
    m_dir.Write("calls", "");
    CRun run = RunUntilConnected(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(CallsStartingWith("connect"), Strings{c.connect});
    EXPECT_EQ(run.err.rfind("Using device: " + c.device + " \n", 0), 0u) << run.err;
  }
}

TEST_F(Connected, LightOptionsAppliedAfterConnecting)
{
  Script("lights=right,left\n");
  CRun run = RunUntilConnected({"-o", "speed=50", "-o", "left:value=2", "-o", "a=b=c"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(CallsStartingWith("setoption"),
            (Strings{"setoption -1 speed 50", "setoption 1 value 2", "setoption -1 a b=c"}));
  EXPECT_EQ(CallsStartingWith("getnrlights").size(), 1u);
}

TEST_F(Daemon, LightOptionErrorsEndTheProgram)
{
  struct CCase
  {
    Strings args;
    std::string message;
    size_t applied;
  };
  Script("lights=right,left\nrefuse_option=saturation\nrefuse_error=saturation must be 0-20\n");
  const CCase cases[] = {
    {{"-o", "speed=5", "-o", "top:speed=1"}, "light \"top\" used in option \"top:speed=1\" doesn't exist", 1},
    {{"-o", "left:"}, "wrong option \"left:\", syntax is [light:]option=value", 0},
    {{"-o", "left:speed"}, "wrong option \"speed\", syntax is [light:]option=value", 0},
    {{"-o", "speed=1", "-o", "saturation=99", "-o", "value=1"}, "saturation must be 0-20", 2},
  };
  for (const CCase& c : cases)
  {
    m_dir.Write("calls", "");
    std::unique_ptr<CChildProcess> child = Start(c.args);
    EXPECT_EQ(child->Wait(kExitMs), 1) << c.message;
    EXPECT_EQ(child->Err(), "Using device: /dev/amvideocap0 \nERROR: " + c.message + "\n");
    EXPECT_EQ(CountOf(child->Out(), "Connection to lumacastd opened\n"), 1);
    EXPECT_EQ(CountOf(child->Out(), "Exiting"), 0);
    EXPECT_EQ(CallsStartingWith("setoption").size(), c.applied) << c.message;
    EXPECT_TRUE(CallsStartingWith("setscanrange").empty());
    EXPECT_EQ(CallsStartingWith("connect").size(), 1u);
  }
}

// A light count out of all reason is bounded: below 0 it counts as 0, above
// 65,536 as 65,536, so a count of 2,147,483,647 cannot keep the name search
// going for minutes.
TEST_F(Daemon, LightCountsOutOfRange)
{
  struct CCountCase
  {
    const char* nrlights;
    const char* option;
    std::string error;  // "" when the option is applied
    size_t names;       // light names looked at
  };
  const CCountCase cases[] = {
    {"2147483647", "light65535:speed=1", "", 65536},
    {"2147483647", "light65536:speed=1",
     "light \"light65536\" used in option \"light65536:speed=1\" doesn't exist", 65536},
    {"65537", "light65536:speed=1", "light \"light65536\" used in option \"light65536:speed=1\" doesn't exist",
     65536},
    {"-1", "left:speed=1", "light \"left\" used in option \"left:speed=1\" doesn't exist", 0},
    {"-2147483648", "left:speed=1", "light \"left\" used in option \"left:speed=1\" doesn't exist", 0},
  };
  for (const CCountCase& c : cases)
  {
    SCOPED_TRACE(std::string(c.nrlights) + " " + c.option);
    Script(std::string("lights=left\nnrlights=") + c.nrlights + "\n");
    m_dir.Write("calls", "");
    std::unique_ptr<CChildProcess> child = Start({"-o", c.option});
    if (c.error.empty())
    {
      ASSERT_TRUE(child->WaitForOutput(1, "Connection to lumacastd config", kExitMs)) << child->Err();
      child->Signal(SIGTERM);
      EXPECT_EQ(child->Wait(kExitMs), 0);
      EXPECT_EQ(CallsStartingWith("setoption"), Strings{"setoption 65535 speed 1"});
    }
    else
    {
      EXPECT_EQ(child->Wait(kExitMs), 1);
      EXPECT_EQ(child->Err(), "Using device: /dev/amvideocap0 \nERROR: " + c.error + "\n");
    }
    EXPECT_EQ(CallsStartingWith("getlightname").size(), c.names);
  }
}

TEST_F(Daemon, StopDuringTheWaitAfterAFailedConnect)
{
  Script("connect_fail=100\nconnect_error=cannot reach the light server\n");
  for (int sig : {SIGTERM, SIGINT})
  {
    m_dir.Write("calls", "");
    std::unique_ptr<CChildProcess> child = Start({});
    // Right after the line: the stop signals are held back from the test of
    // the stop flag until the wait begins, so even a signal that comes before
    // the wait ends it at once.
    ASSERT_TRUE(child->WaitForOutput(1, "Waiting 10 seconds before trying again\n", kExitMs)) << child->Err();
    long long signalled = NowMs();
    child->Signal(sig);
    EXPECT_EQ(child->Wait(kExitMs), 0);
    EXPECT_LT(NowMs() - signalled, 8000);  // the wait was cut short
    Strings calls = Calls();
    ASSERT_FALSE(calls.empty());
    std::string handle = calls[0].substr(5);
    EXPECT_EQ(child->Out(),
              "Connecting to lumacastd(" + handle + ")\nWaiting 10 seconds before trying again\nExiting\n");
    EXPECT_EQ(child->Err(),
              "Using device: /dev/amvideocap0 \nERROR: cannot reach the light server\ncaught SIGTERM\n");
    EXPECT_EQ(calls, (Strings{"init " + handle, "connect (null) -1 5000000", "geterror", "destroy " + handle}));
  }
}

TEST_F(Daemon, RefusedPriorityIsAFailedAttempt)
{
  Script("priority_fail=100\npriority_error=priority refused\n");
  std::unique_ptr<CChildProcess> child = Start({"-p", "3"});
  ASSERT_TRUE(child->WaitForOutput(1, "Waiting 10 seconds before trying again\n", kExitMs));
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_EQ(child->Err(), "Using device: /dev/amvideocap0 \nERROR: priority refused\ncaught SIGTERM\n");
  Strings calls = Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2], "setpriority 255");
  EXPECT_EQ(calls[3], "geterror");
  EXPECT_EQ(calls[4], "destroy " + calls[0].substr(5));
}

TEST_F(Daemon, StopDuringASuccessfulConnectTakesEffectAfterIt)
{
  Script("connect_delay_ms=1500\nlights=left\n");
  std::unique_ptr<CChildProcess> child = Start({"-o", "left:speed=1"});
  ASSERT_TRUE(child->WaitForOutput(1, "Connecting to lumacastd(", kExitMs));
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_EQ(CountOf(child->Out(), "Connection to lumacastd opened\n"), 1);
  EXPECT_EQ(child->Out().substr(child->Out().size() - 8), "Exiting\n");
  Strings calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(CallsStartingWith("setoption"), Strings{"setoption 0 speed 1"});
  EXPECT_EQ(calls[calls.size() - 2], "setpriority 255");
  EXPECT_EQ(calls.back(), "destroy " + calls[0].substr(5));
}

// The test below serves the whole 10-second wait.

TEST_F(Daemon, RetriesTenSecondsAfterAFailedConnect)
{
  Script("connect_fail=1\nconnect_error=no server\n");
  std::unique_ptr<CChildProcess> child = Start({});
  ASSERT_TRUE(child->WaitForOutput(1, "Waiting 10 seconds before trying again\n", kExitMs));
  long long waited = NowMs();
  ASSERT_TRUE(child->WaitForOutput(1, "Connection to lumacastd opened\n", 30000));
  EXPECT_GE(NowMs() - waited, 9000);
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_EQ(CountOf(child->Out(), "Connecting to lumacastd("), 2);
  EXPECT_EQ(child->Err(), "Using device: /dev/amvideocap0 \nERROR: no server\ncaught SIGTERM\n");
  EXPECT_EQ(CallsStartingWith("connect").size(), 2u);
  EXPECT_EQ(CallsStartingWith("init").size(), 2u);
  EXPECT_EQ(CallsStartingWith("destroy").size(), 2u);
}

TEST_F(Daemon, AStopDuringAFailingConnectEndsTheRunWithoutTheWait)
{
  Script("connect_delay_ms=2000\nconnect_fail=100\nconnect_error=no server\n");
  std::unique_ptr<CChildProcess> child = Start({});
  ASSERT_TRUE(child->WaitForOutput(1, "Connecting to lumacastd(", kExitMs));
  child->Signal(SIGTERM);
  ASSERT_TRUE(child->WaitForOutput(2, "caught SIGTERM\n", kExitMs));
  child->Signal(SIGINT);  // a second signal prints again and does not kill
  ASSERT_TRUE(child->WaitForOutput(2, "caught SIGTERM\n", kExitMs, 2));
  long long signalled = NowMs();
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_LT(NowMs() - signalled, 8000);  // the attempt's end, not a 10-second wait
  Strings calls = Calls();
  ASSERT_FALSE(calls.empty());
  std::string handle = calls[0].substr(5);
  EXPECT_EQ(child->Out(), "Connecting to lumacastd(" + handle + ")\nExiting\n");
  EXPECT_EQ(child->Err(), "Using device: /dev/amvideocap0 \ncaught SIGTERM\ncaught SIGTERM\nERROR: no server\n");
  EXPECT_EQ(calls, (Strings{"init " + handle, "connect (null) -1 5000000", "geterror", "destroy " + handle}));
}

// The daemon with its standard output a pipe whose reader has gone before the
// first line, and its standard error in a file.
class BrokenPipe : public Daemon
{
protected:
  ~BrokenPipe() override
  {
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0)
    {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  void Start(const Strings& args)
  {
    // This process's environment with the double's entries in place.
    Strings entries = MergedEnvironment(Env());
    std::vector<char*> envp;
    for (std::string& entry : entries)
      envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::string program = LUMACAST_AML_PATH;
    Strings words = args;
    std::vector<char*> argv = {&program[0]};
    for (std::string& word : words)
      argv.push_back(&word[0]);
    argv.push_back(nullptr);

    int pipefds[2];
    ASSERT_EQ(pipe2(pipefds, O_CLOEXEC), 0);
    close(pipefds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipefds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, m_dir.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // SIGPIPE at its default action, whatever this process does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    int failed = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefds[1]);
    ASSERT_EQ(failed, 0);
  }

  // The exit status, 128 + the signal number when a signal ended it, -1
  // when it had not ended within kExitMs.
  int Wait()
  {
    long long deadline = NowMs() + kExitMs;
    for (;;)
    {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid)
      {
        m_pid = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      }
      if (NowMs() > deadline)
        return -1;
      SleepMs(20);
    }
  }

  // Waits until the double has recorded a call that starts with prefix.
  bool WaitForCall(const std::string& prefix)
  {
    long long deadline = NowMs() + kExitMs;
    while (CallsStartingWith(prefix).empty())
    {
      siginfo_t ended = {};
      if (NowMs() > deadline || waitid(P_PID, m_pid, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          ended.si_pid != 0)
        return false;
      SleepMs(20);
    }
    return true;
  }

  pid_t m_pid = -1;
};

TEST_F(BrokenPipe, TheRunGoesOnAndStopsCleanly)
{
  Start({});
  // Set up after "Connecting ..." and "Connection ... opened" went nowhere.
  ASSERT_TRUE(WaitForCall("setscanrange")) << ReadFile(m_dir.File("err"));
  kill(m_pid, SIGTERM);
  EXPECT_EQ(Wait(), 0);
  EXPECT_EQ(ReadFile(m_dir.File("err")), "Using device: /dev/amvideocap0 \ncaught SIGTERM\n");
}

TEST_F(BrokenPipe, TheShortModesEndWithTheirStatus)
{
  struct CCase
  {
    Strings args;
    int status;
    std::string err;
  };
  // The command line of -g is lost with the pipe, so that is a failure.
  const CCase cases[] = {
    {{"-l"}, 1, ""},
    {{"-h"}, 1, ""},
    {{"-g"}, 1, "ERROR: " + std::string(strerror(EPIPE)) + "\n"},
  };
  Script("options=speed: smoothing\n");
  for (const CCase& c : cases)
  {
    Start(c.args);
    EXPECT_EQ(Wait(), c.status) << c.args[0];
    EXPECT_EQ(ReadFile(m_dir.File("err")), c.err) << c.args[0];
  }
}

// The target of a symbolic link; "" when it cannot be read.
std::string ReadLink(const std::string& path)
{
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof(target));
  return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

// Started with standard descriptors closed, the daemon puts /dev/null in
// their place before it opens anything: otherwise the double's call log, the
// first file it opens, would become one of them and receive the daemon's
// lines.
TEST_F(Daemon, ClosedStandardDescriptorsBecomeDevNull)
{
  struct CClosedCase
  {
    const char* redirection;
    std::vector<int> closed;
  };
  const CClosedCase cases[] = {
    {"<&-", {0}},
    {">&-", {1}},
    {"2>&-", {2}},
    {"<&- >&- 2>&-", {0, 1, 2}},
  };
  // The first word of every line the double writes.
  const Strings calls = {"init",        "destroy",      "connect",      "setpriority",       "geterror",
                         "getnrlights", "getlightname", "getnroptions", "getoptiondescript", "setoption",
                         "getoption",   "setscanrange", "addpixel",     "addpixelxy",        "sendrgb",
                         "ping"};
  const std::string daemonfile = std::filesystem::canonical(LUMACAST_AML_PATH).string();
  for (const CClosedCase& c : cases)
  {
    SCOPED_TRACE(c.redirection);
    m_dir.Write("calls", "");
    CChildProcess child("/bin/sh", {"-c", std::string("exec \"$0\" ") + c.redirection, LUMACAST_AML_PATH}, Env());
    long long deadline = NowMs() + kExitMs;
    while (CallsStartingWith("setscanrange").empty() && child.Running() && NowMs() < deadline)
      SleepMs(20);
    ASSERT_FALSE(CallsStartingWith("setscanrange").empty()) << child.Err();
    std::string proc = "/proc/" + std::to_string(child.Pid());
    // Under qemu-user the kernel hands the emulator the program file on the
    // lowest free descriptor before the program runs (binfmt_misc's
    // open-binary flag): that descriptor is the emulator's, not the daemon's.
    bool emulated = ReadLink(proc + "/exe") != daemonfile;
    for (int fd : c.closed)
    {
      std::string target = ReadLink(proc + "/fd/" + std::to_string(fd));
      if (emulated && target == daemonfile)
        continue;
      EXPECT_EQ(target, "/dev/null") << fd;
      // Read-only in place of standard input and output, so that writes to
      // standard output fail as on the closed descriptor.
      std::string info = ReadFile(proc + "/fdinfo/" + std::to_string(fd));
      size_t flags = info.find("flags:");
      ASSERT_NE(flags, std::string::npos);
      EXPECT_EQ(std::stoi(info.substr(flags + 6), nullptr, 8) & O_ACCMODE, fd == 2 ? O_WRONLY : O_RDONLY) << fd;
    }
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(kExitMs), 0);
    for (const std::string& line : Calls())
      EXPECT_TRUE(std::find(calls.begin(), calls.end(), line.substr(0, line.find(' '))) != calls.end()) << line;
    bool outclosed = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
    bool errclosed = std::find(c.closed.begin(), c.closed.end(), 2) != c.closed.end();
    EXPECT_EQ(CountOf(child.Out(), "Connection to lumacastd opened\n"), outclosed ? 0 : 1);
    EXPECT_EQ(child.Err(), errclosed ? "" : "Using device: /dev/amvideocap0 \ncaught SIGTERM\n");
  }

  // -g keeps its rule: a line that cannot be written is a failure.
  CChildProcess import("/bin/sh", {"-c", "exec \"$0\" -g <&- >&- 2>&-", LUMACAST_AML_PATH},
                       Env(Strings{"HOME=/nonexistent"}));
  EXPECT_EQ(import.Wait(kExitMs), 1);
}

TEST_F(Connected, SighupEndsTheProgram)
{
  std::unique_ptr<CChildProcess> child = Start({});
  ASSERT_TRUE(child->WaitForOutput(1, "Connection to lumacastd opened\n", kExitMs)) << child->Err();
  child->Signal(SIGHUP);
  EXPECT_EQ(child->Wait(kExitMs), 128 + SIGHUP);
}

}  // namespace
