// The capture loop as a process: the daemon against the client library test
// double, with the Amlogic device emulation preloaded.

#include "tests/support/daemonfixture.h"

#include <signal.h>
#include <stdio.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const int kWaitMs = 20000;  // generous: shared machines stall
using Strings = std::vector<std::string>;

class Capture : public CDaemonTest
{
  protected:
    void SetUp() override { Control("video=1\n"); }

    // Replaces the emulation's control file in one step.
    void Control(const std::string& text)
    {
      m_dir.Write("control.new", text);
      std::rename(m_dir.File("control.new").c_str(), m_dir.File("control").c_str());
    }

    std::unique_ptr<CChildProcess> StartCapturing(const Strings& args, const std::string& preload = AMLSIM_PATH,
                                                  const Strings& extra = {})
    {
      Strings env = {"LD_PRELOAD=" + preload, "AMLSIM_CONTROL=" + m_dir.File("control"),
                     "AMLSIM_TRACE=" + m_dir.File("trace")};
      env.insert(env.end(), extra.begin(), extra.end());
      return Start(args, env);
    }

    // Waits until the double has recorded count calls starting with prefix.
    bool WaitForCalls(CChildProcess& child, const std::string& prefix, size_t count, int timeoutms = kWaitMs)
    {
      long long deadline = NowMs() + timeoutms;
      while (CallsStartingWith(prefix).size() < count)
      {
        if (NowMs() > deadline || !child.Running())
          return false;
        child.Pump(20);
      }
      return true;
    }

    Strings Trace() const
    {
      Strings lines;
      std::string text = ReadFile(m_dir.File("trace"));
      size_t start = 0;
      for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
      return lines;
    }

    size_t TraceCount(const std::string& text) const
    {
      size_t count = 0;
      for (const std::string& line : Trace())
        count += line.find(text) != std::string::npos;
      return count;
    }

    // Stops the daemon and returns its exit status.
    int Stop(CChildProcess& child)
    {
      child.Signal(SIGTERM);
      return child.Wait(kWaitMs);
    }
};

// Index of the first call that starts with prefix at or after from; -1 when none.
int IndexOf(const Strings& calls, const std::string& prefix, size_t from = 0)
{
  for (size_t i = from; i < calls.size(); i++)
  {
    if (calls[i].compare(0, prefix.size(), prefix) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

TEST_F(Capture, SendsEveryPixelOfEachFrame)
{
  Control("video=1\npattern=corner\n");
  Script("pixel_dump=" + m_dir.File("frame.rgb") + "\n");
  std::unique_ptr<CChildProcess> child = StartCapturing({});
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 3)) << child->Err();
  EXPECT_EQ(Stop(*child), 0);

  for (const std::string& send : CallsStartingWith("sendrgb"))
    EXPECT_EQ(send.rfind("sendrgb 1 null pixels=25600 order=ok", 0), 0u) << send;
  std::string frame = ReadFile(m_dir.File("frame.rgb"));
  ASSERT_EQ(frame.size(), 160u * 160u * 3u);
  // The emulation's corner picture: blue x + 10, green y + 20, red x + y + 30.
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(frame[0])), 30);
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(frame[1])), 20);
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(frame[2])), 10);
  for (int y = 0; y < 160; y++)
  {
    for (int x = 0; x < 160; x++)
    {
      const unsigned char* rgb = reinterpret_cast<const unsigned char*>(&frame[(y * 160 + x) * 3]);
      ASSERT_EQ(rgb[0], (x + y + 30) & 255) << x << "," << y;
      ASSERT_EQ(rgb[1], (y + 20) & 255) << x << "," << y;
      ASSERT_EQ(rgb[2], (x + 10) & 255) << x << "," << y;
    }
  }

  EXPECT_EQ(child->Out().find("Connection to lumacastd config: width(160), height(160)\n"),
            child->Out().find("Connection to lumacastd opened\n") + 31);
  EXPECT_NE(child->Out().find("snapshot_fd("), std::string::npos);
  EXPECT_EQ(CallsStartingWith("setscanrange"), Strings{"setscanrange 160 160"});
  // One "." per frame read, nothing else while all goes well.
  std::string err = child->Err();
  EXPECT_EQ(err.rfind("Using device: /dev/amvideocap0 \n", 0), 0u);
  EXPECT_EQ(err.find("frame read"), std::string::npos);
  EXPECT_GE(CountOf(err, "."), 3);
}

TEST_F(Capture, PriorityFollowsTheVideo)
{
  Control("video=0\n");
  std::unique_ptr<CChildProcess> child = StartCapturing({"-p", "7"});
  ASSERT_TRUE(child->WaitForOutput(1, "snapshot_fd(", kWaitMs));
  SleepMs(1500);
  EXPECT_TRUE(CallsStartingWith("sendrgb").empty());
  EXPECT_EQ(CallsStartingWith("setpriority"), Strings{"setpriority 255"});  // only the one after connecting

  Control("video=1\n");
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 5));
  Strings calls = Calls();
  int first = IndexOf(calls, "sendrgb");
  EXPECT_EQ(CallsStartingWith("setpriority"), (Strings{"setpriority 255", "setpriority 7"}));
  EXPECT_LT(IndexOf(calls, "setpriority 7"), first);

  Control("video=0\n");
  SleepMs(3300);
  size_t questions = TraceCount("open /dev/amvideo fd=");
  SleepMs(3000);
  questions = TraceCount("open /dev/amvideo fd=") - questions;
  calls = Calls();
  int last = static_cast<int>(CallsStartingWith("sendrgb").size());
  EXPECT_EQ(CallsStartingWith("setpriority"), (Strings{"setpriority 255", "setpriority 7", "setpriority 255"}));
  // Idle: about one question a second (loosely: the machine is shared).
  EXPECT_GE(questions, 1u);
  EXPECT_LE(questions, 4u);

  Control("video=1\n");
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", last + 2));
  EXPECT_EQ(CallsStartingWith("setpriority").back(), "setpriority 7");
  EXPECT_EQ(Stop(*child), 0);
  calls = Calls();
  EXPECT_EQ(calls[calls.size() - 2], "setpriority 255");
  EXPECT_EQ(calls.back().rfind("destroy ", 0), 0u);
}

TEST_F(Capture, AboutTenFramesASecond)
{
  std::unique_ptr<CChildProcess> child = StartCapturing({});
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 2));
  size_t before = CallsStartingWith("sendrgb").size();
  long long start = NowMs();
  SleepMs(3000);
  size_t sends = CallsStartingWith("sendrgb").size() - before;
  double seconds = (NowMs() - start) / 1000.0;
  EXPECT_EQ(Stop(*child), 0);
  EXPECT_GE(sends / seconds, 5.0);
  EXPECT_LE(sends / seconds, 11.0);
}

TEST_F(Capture, StopWhileIdleStillDropsThePriority)
{
  Control("video=0\n");
  std::unique_ptr<CChildProcess> child = StartCapturing({});
  ASSERT_TRUE(child->WaitForOutput(1, "snapshot_fd(", kWaitMs));
  EXPECT_EQ(Stop(*child), 0);
  Strings calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2], "setpriority 255");
  EXPECT_EQ(calls.back().rfind("destroy ", 0), 0u);
  EXPECT_EQ(CallsStartingWith("setpriority").size(), 2u);
  EXPECT_EQ(child->Out().substr(child->Out().size() - 8), "Exiting\n");
  // The capture device was closed before the end.
  Strings trace = Trace();
  int open = IndexOf(trace, "open /dev/amvideocap0 fd=");
  ASSERT_GE(open, 0);
  std::string fd = trace[open].substr(trace[open].find("fd=") + 3);
  fd = fd.substr(0, fd.find(' '));
  EXPECT_EQ(TraceCount("open /dev/amvideocap0 fd="), 1u);
  EXPECT_EQ(trace.back(), "close fd=" + fd);
}

TEST_F(Capture, WaitsForTheDeviceWithoutAMessage)
{
  Control("video=1\ncapture=missing\n");
  std::unique_ptr<CChildProcess> child = StartCapturing({});
  ASSERT_TRUE(child->WaitForOutput(1, "Connection to lumacastd config:", kWaitMs));
  SleepMs(2500);
  EXPECT_EQ(child->Out().find("snapshot_fd("), std::string::npos);
  EXPECT_GE(TraceCount("open /dev/amvideocap0 fd=-1"), 2u);
  EXPECT_EQ(TraceCount("open /dev/amvideo "), 0u);  // video is not asked without the device
  EXPECT_TRUE(CallsStartingWith("sendrgb").empty());

  Control("video=1\ncapture=present\n");
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 2));
  EXPECT_EQ(Stop(*child), 0);
  EXPECT_EQ(CountOf(child->Out(), "snapshot_fd("), 1);
  EXPECT_EQ(child->Err().rfind("Using device: /dev/amvideocap0 \n", 0), 0u);
  EXPECT_EQ(child->Err().find("ERROR"), std::string::npos);
  EXPECT_EQ(CallsStartingWith("setpriority"), (Strings{"setpriority 255", "setpriority 128", "setpriority 255"}));
}

TEST_F(Capture, RefusedFrameSizeReadsAndSendsNothing)
{
  Control("video=1\nwidth_fail=-1,EINVAL\n");
  std::unique_ptr<CChildProcess> child = StartCapturing({});
  ASSERT_TRUE(child->WaitForOutput(2, "Error setting frame width (ret: -1 errno: 22)\n", kWaitMs, 3));
  EXPECT_EQ(child->Err().find("Error setting frame height"), std::string::npos);
  EXPECT_GE(TraceCount("0x40045603 arg=160 -> 0"), 2u);  // the height is still asked for
  EXPECT_EQ(TraceCount("pread"), 0u);
  EXPECT_TRUE(CallsStartingWith("sendrgb").empty());
  EXPECT_EQ(CallsStartingWith("setpriority"), Strings{"setpriority 255"});

  Control("video=1\nwidth_fail=-1,EINVAL\nheight_fail=5,EIO\n");
  ASSERT_TRUE(child->WaitForOutput(2, "Error setting frame height (ret: 5 errno: 5)\n", kWaitMs, 2));
  EXPECT_EQ(Stop(*child), 0);
  EXPECT_EQ(TraceCount("pread"), 0u);
  EXPECT_TRUE(CallsStartingWith("sendrgb").empty());
}

TEST_F(Capture, ShortReadsAreReportedAndStillSent)
{
  Control("video=1\nread=short:100\n");
  std::unique_ptr<CChildProcess> child = StartCapturing({});
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 2));
  Control("video=1\nread=fail:EIO\n");
  ASSERT_TRUE(child->WaitForOutput(2, "frame read returned -1\n.", kWaitMs, 2));
  size_t sends = CallsStartingWith("sendrgb").size();
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", sends + 1));
  EXPECT_EQ(Stop(*child), 0);
  EXPECT_GE(CountOf(child->Err(), "frame read returned 100\n."), 2);
}

TEST_F(Capture, FailedSendReconnectsAtOnce)
{
  Script("send_fail_at=3\nsend_error=the light server went away\n");
  std::unique_ptr<CChildProcess> child = StartCapturing({});
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 5));
  EXPECT_EQ(Stop(*child), 0);
  Strings calls = Calls();
  int third = IndexOf(calls, "sendrgb");
  third = IndexOf(calls, "sendrgb", third + 1);
  third = IndexOf(calls, "sendrgb", third + 1);
  ASSERT_GE(third, 0);
  EXPECT_EQ(calls[third + 1], "geterror");
  EXPECT_EQ(calls[third + 2], "destroy " + calls[0].substr(5));  // no setpriority 255 first
  EXPECT_EQ(calls[third + 3].rfind("init ", 0), 0u);
  EXPECT_EQ(calls[third + 4], "connect (null) -1 5000000");
  EXPECT_NE(child->Err().find("ERROR: the light server went away\n"), std::string::npos);
  EXPECT_EQ(child->Out().find("Waiting 10 seconds"), std::string::npos);
  EXPECT_EQ(CountOf(child->Out(), "Connection to lumacastd opened\n"), 2);
  EXPECT_EQ(CountOf(child->Out(), "snapshot_fd("), 2);
  // The device of the first run was closed before the second run opened it.
  Strings trace = Trace();
  int firstopen = IndexOf(trace, "open /dev/amvideocap0 fd=");
  ASSERT_GE(firstopen, 0);
  std::string fd = trace[firstopen].substr(trace[firstopen].find("fd=") + 3);
  fd = fd.substr(0, fd.find(' '));
  int secondopen = IndexOf(trace, "open /dev/amvideocap0 fd=", firstopen + 1);
  ASSERT_GT(secondopen, firstopen);
  int closed = firstopen + 1;
  while (closed < secondopen && trace[closed] != "close fd=" + fd)
    closed++;
  EXPECT_LT(closed, secondopen);
}

#ifndef LUMACAST_SANITIZE
TEST_F(Capture, NothingIsAllocatedPerFrame)
{
  std::unique_ptr<CChildProcess> child = StartCapturing({}, std::string(AMLSIM_PATH) + ":" + ALLOCSPY_PATH);
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 30));
  EXPECT_EQ(Stop(*child), 0);
  Strings sends = CallsStartingWith("sendrgb");
  auto allocations = [](const std::string& send) { return atol(send.c_str() + send.find("allocs=") + 7); };
  ASSERT_GT(allocations(sends[1]), 0) << sends[1];  // the counter is in place
  EXPECT_EQ(allocations(sends.back()), allocations(sends[1])) << sends[1] << " / " << sends.back();
}

TEST_F(Capture, WithoutAFrameBufferEachFrameIsReportedAndStillSent)
{
  std::unique_ptr<CChildProcess> child =
      StartCapturing({}, std::string(AMLSIM_PATH) + ":" + ALLOCSPY_PATH, {"ALLOCSPY_FAIL_SIZE=76800"});
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 3));
  EXPECT_EQ(Stop(*child), 0);
  EXPECT_GE(CountOf(child->Err(), "no outputptr\n"), 3);
  EXPECT_EQ(TraceCount("pread"), 0u);
  EXPECT_EQ(CallsStartingWith("sendrgb").front().rfind("sendrgb 1 null pixels=0 ", 0), 0u);
}
#endif

}  // namespace
