// Connections that fail while sending: the daemon against the client library
// test double, with the Amlogic device emulation preloaded for frames.

#include "tests/support/daemonfixture.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

const int kWaitMs = 20000;  // generous: shared machines stall
using Strings = std::vector<std::string>;

class Connection : public CDaemonTest
{
protected:
  void SetUp() override { m_dir.Write("control", "video=1\n"); }

  std::unique_ptr<CChildProcess> StartCapturing()
  {
    return Start({}, {"LD_PRELOAD=" AMLSIM_PATH, "AMLSIM_CONTROL=" + m_dir.File("control")});
  }

  // The lines of text that start with one of the prefixes, in order.
  static Strings LinesStartingWith(const std::string& text, const Strings& prefixes)
  {
    Strings lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    {
      std::string line = text.substr(start, end - start);
      for (const std::string& prefix : prefixes)
      {
        if (line.compare(0, prefix.size(), prefix) == 0)
          lines.push_back(prefix);
      }
    }
    return lines;
  }
};

const std::string kConnecting = "Connecting to lumacastd(";
const std::string kWaiting = "Waiting 10 seconds before trying again";

TEST_F(Connection, AFirstSendThatFailsIsAFailedAttempt)
{
  Script("send_fail_from=1\nsend_error=frames refused by the light server\n");
  std::unique_ptr<CChildProcess> child = StartCapturing();
  ASSERT_TRUE(child->WaitForOutput(1, kWaiting + "\n", kWaitMs)) << child->Err();
  long long signalled = NowMs();
  child->Signal(SIGTERM);  // the wait has begun or is about to: it ends at once
  EXPECT_EQ(child->Wait(kWaitMs), 0);
  EXPECT_LT(NowMs() - signalled, 8000);

  Strings calls = Calls();
  ASSERT_FALSE(calls.empty());
  std::string handle = calls[0].substr(5);
  EXPECT_EQ(child->Out().rfind(kConnecting + handle +
                                 ")\nConnection to lumacastd opened\n"
                                 "Connection to lumacastd config: width(160), height(160)\nsnapshot_fd(",
                               0),
            0u)
    << child->Out();
  size_t fd = child->Out().find("snapshot_fd(");
  size_t fdend = child->Out().find(") \n", fd);
  ASSERT_NE(fdend, std::string::npos);
  EXPECT_EQ(child->Out().substr(fdend), ") \n" + kWaiting + "\nExiting\n");
  EXPECT_EQ(child->Err(),
            "Using device: /dev/amvideocap0 \nERROR: frames refused by the light server\ncaught SIGTERM\n");
  // The handle went back without the stop's priority 255, and nothing more
  // was tried.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3].rfind("sendrgb ", 0), 0u);
  EXPECT_EQ(calls[calls.size() - 2], "geterror");
  EXPECT_EQ(calls.back(), "destroy " + handle);
  EXPECT_EQ(CallsStartingWith("connect").size(), 1u);
  EXPECT_EQ(CallsStartingWith("sendrgb").size(), 1u);
}

// Serves the whole 10-second wait.
TEST_F(Connection, AfterFramesOneImmediateReconnectInTenSeconds)
{
  // Each connection delivers one frame and fails at its second send.
  Script("send_fail_at=2,4,6\nsend_error=the light server went away\n");
  std::unique_ptr<CChildProcess> child = StartCapturing();
  ASSERT_TRUE(child->WaitForOutput(1, kWaiting + "\n", kWaitMs)) << child->Out();
  long long waiting = NowMs();
  ASSERT_TRUE(child->WaitForOutput(1, kConnecting, 30000, 3)) << child->Out();
  EXPECT_GE(NowMs() - waiting, 9000);
  ASSERT_TRUE(child->WaitForOutput(1, "Connection to lumacastd opened\n", kWaitMs, 4)) << child->Out();
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kWaitMs), 0);

  // The first failure reconnects at once, the second (within 10 seconds of
  // that reconnect) waits, the third (10 seconds later) reconnects at once.
  EXPECT_EQ(LinesStartingWith(child->Out(), {kConnecting, kWaiting}),
            (Strings{kConnecting, kConnecting, kWaiting, kConnecting, kConnecting}))
    << child->Out();
  EXPECT_EQ(CountOf(child->Err(), "ERROR: the light server went away\n"), 3);
  EXPECT_EQ(CallsStartingWith("connect").size(), 4u);
  EXPECT_EQ(CallsStartingWith("destroy").size(), 4u);
  EXPECT_EQ(child->Out().substr(child->Out().size() - 8), "Exiting\n");
}

}  // namespace
