// The capture loop as a process: the daemon against the client library test
// double, with the Amlogic device emulation preloaded.

#include "tests/support/emulationfixture.h"

#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using Strings = std::vector<std::string>;

class Capture : public CEmulatedDaemonTest
{
protected:
  void SetUp() override { Control("video=1\n"); }
};

// Checks the spacing of consecutive events (times in ms): none closer than
// minimum, the median no longer than median. The bounds are wide on purpose:
// the lower one is what the daemon's sleeps guarantee on any machine, the
// upper one only catches a loop that waits far too long.
void ExpectSpacing(const std::vector<double>& times, double minimum, double median)
{
  ASSERT_GE(times.size(), 2u);
  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); i++)
    gaps.push_back(times[i] - times[i - 1]);
  for (double gap : gaps)
    EXPECT_GE(gap, minimum);
  std::sort(gaps.begin(), gaps.end());
  EXPECT_LE(gaps[gaps.size() / 2], median);
}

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
  std::unique_ptr<CChildProcess> child = StartEmulated(AMLSIM_PATH, {});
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
  // Standard error is a pipe: no frame marks, nothing else while all goes well.
  std::string err = child->Err();
  EXPECT_EQ(err.rfind("Using device: /dev/amvideocap0 \n", 0), 0u);
  EXPECT_EQ(err.find("frame read"), std::string::npos);
  EXPECT_EQ(CountOf(err, "."), 0) << err;
}

TEST_F(Capture, FramesAreMarkedOnATerminal)
{
  std::unique_ptr<CChildProcess> child = StartEmulated(AMLSIM_PATH, {}, {}, EStderr::Terminal);
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 3)) << child->Err();
  EXPECT_EQ(Stop(*child), 0);
  // One "." per frame read, the other messages as on a pipe.
  std::string err = child->Err();
  EXPECT_EQ(err.rfind("Using device: /dev/amvideocap0 \n.", 0), 0u) << err;
  EXPECT_EQ(CountOf(err, "."), static_cast<int>(TraceCount("pread fd="))) << err;
  EXPECT_GE(CountOf(err, "."), 3);
}

// A status answer in the trace: video not shown, or shown.
const char* const kNoVideo = " -> 0 value=1";
const char* const kVideo = " -> 0 value=0";

// One generation of the video output driver: the status request it knows, the
// one it does not, and how often a run asks the unknown one (the first
// question of a 4.9 driver, which answers only the 4-byte request from then on).
struct CDriverCase
{
  const char* m_name;
  const char* m_driver;
  const char* m_known;
  const char* m_unknown;
  size_t m_unknownasked;
};

const CDriverCase kDrivers[] = {
  {"Kernel314", "3.14", "0x80085348", "0x80045348", 0},
  {"Kernel49", "4.9", "0x80045348", "0x80085348", 1},
};

void PrintTo(const CDriverCase& driver, std::ostream* out)
{
  *out << driver.m_name;
}

class CaptureOnEachDriver : public Capture, public ::testing::WithParamInterface<CDriverCase>
{
protected:
  std::unique_ptr<CChildProcess> StartOnTheDriver(const Strings& args)
  {
    return StartEmulated(AMLSIM_PATH, args, {std::string("AMLSIM_DRIVER=") + GetParam().m_driver});
  }
};

INSTANTIATE_TEST_SUITE_P(Driver, CaptureOnEachDriver, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<CDriverCase>& param) { return param.param.m_name; });

TEST_P(CaptureOnEachDriver, PriorityFollowsTheVideo)
{
  Control("video=0\n");
  std::unique_ptr<CChildProcess> child = StartOnTheDriver({"-p", "7"});
  ASSERT_TRUE(WaitForTrace(*child, kNoVideo, 3));
  EXPECT_TRUE(CallsStartingWith("sendrgb").empty());
  EXPECT_EQ(TraceCount("pread"), 0u);
  EXPECT_EQ(CallsStartingWith("setpriority"), Strings{"setpriority 255"});  // only the one after connecting
  // Idle: one question a second.
  ExpectSpacing(TraceTimes(kNoVideo), 950, 2000);

  Control("video=1\n");
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 5));
  Strings calls = Calls();
  EXPECT_EQ(CallsStartingWith("setpriority"), (Strings{"setpriority 255", "setpriority 7"}));
  EXPECT_LT(IndexOf(calls, "setpriority 7"), IndexOf(calls, "sendrgb"));

  size_t before = Trace().size();
  Control("video=0\n");
  ASSERT_TRUE(WaitForTrace(*child, kNoVideo, TraceCount(kNoVideo) + 3));
  EXPECT_EQ(CallsStartingWith("setpriority"), (Strings{"setpriority 255", "setpriority 7", "setpriority 255"}));
  // No frame is read after the first answer "no video".
  Strings trace = Trace();
  size_t stopped = before;
  while (stopped < trace.size() && trace[stopped].find(kNoVideo) == std::string::npos)
    stopped++;
  for (size_t i = stopped; i < trace.size(); i++)
    EXPECT_EQ(trace[i].find("pread"), std::string::npos) << trace[i];
  ExpectSpacing(TraceTimes(kNoVideo, stopped), 950, 2000);

  size_t sends = CallsStartingWith("sendrgb").size();
  Control("video=1\n");
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", sends + 2));
  EXPECT_EQ(CallsStartingWith("setpriority").back(), "setpriority 7");
  EXPECT_EQ(Stop(*child), 0);
  calls = Calls();
  EXPECT_EQ(calls[calls.size() - 2], "setpriority 255");
  EXPECT_EQ(calls.back().rfind("destroy ", 0), 0u);
  // Every frame read was sent, and only those.
  EXPECT_EQ(CallsStartingWith("sendrgb").size(), TraceCount("pread fd="));
  // The driver's own request answered every question; the other was asked
  // only until the driver's was known.
  EXPECT_EQ(TraceCount(GetParam().m_unknown), GetParam().m_unknownasked);
  EXPECT_EQ(TraceCount(GetParam().m_known), TraceCount("open /dev/amvideo fd="));
}

TEST_P(CaptureOnEachDriver, AStatusFailureIsNoVideoAndAsksNoOtherRequest)
{
  // From the first question on: a fresh daemon asks the 8-byte request first.
  Control("video=1\nstatus_fail=-1,EIO\n");
  std::unique_ptr<CChildProcess> child = StartOnTheDriver({"-p", "7"});
  ASSERT_TRUE(WaitForTrace(*child, " -> -1 errno=5", 2));
  EXPECT_EQ(TraceCount("0x80045348"), 0u);
  EXPECT_EQ(TraceCount("pread"), 0u);
  EXPECT_TRUE(CallsStartingWith("sendrgb").empty());

  // After answers: the daemon asks the request the driver knows first.
  Control("video=1\n");
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 2));
  size_t before = Trace().size();
  Control("video=1\nstatus_fail=-1,EBUSY\n");
  ASSERT_TRUE(WaitForTrace(*child, " -> -1 errno=16", 2));
  EXPECT_EQ(CallsStartingWith("setpriority"), (Strings{"setpriority 255", "setpriority 7", "setpriority 255"}));
  Strings trace = Trace();
  size_t failed = before;
  while (failed < trace.size() && trace[failed].find("errno=16") == std::string::npos)
    failed++;
  for (size_t i = failed; i < trace.size(); i++)
  {
    EXPECT_EQ(trace[i].find(GetParam().m_unknown), std::string::npos) << trace[i];
    EXPECT_EQ(trace[i].find("pread"), std::string::npos) << trace[i];
  }
  EXPECT_EQ(Stop(*child), 0);
  EXPECT_EQ(child->Err().find("ERROR"), std::string::npos);
}

TEST_F(Capture, AboutTenFramesASecond)
{
  std::unique_ptr<CChildProcess> child = StartEmulated(AMLSIM_PATH, {});
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 21));
  EXPECT_EQ(Stop(*child), 0);
  // Each capturing iteration begins with the status question and is paced to
  // 100 ms from its start, so the questions' times show the pacing whatever
  // the load: none closer than 30 ms (a stall inside one iteration can bring
  // its question nearer to the next), 20 frames taking at least 1.8 s (at
  // most ten a second), and the median frame at least five a second.
  std::vector<double> questions = TraceTimes("open /dev/amvideo fd=");
  ASSERT_GE(questions.size(), 21u);
  questions.resize(21);
  ExpectSpacing(questions, 30, 200);
  EXPECT_GE(questions.back() - questions.front(), 20 * 90.0);
}

TEST_F(Capture, StopWhileIdleStillDropsThePriority)
{
  Control("video=0\n");
  std::unique_ptr<CChildProcess> child = StartEmulated(AMLSIM_PATH, {});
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
  std::unique_ptr<CChildProcess> child = StartEmulated(AMLSIM_PATH, {});
  ASSERT_TRUE(WaitForTrace(*child, "open /dev/amvideocap0 fd=-1", 3));
  child->Pump(50);
  EXPECT_NE(child->Out().find("Connection to lumacastd config:"), std::string::npos);
  EXPECT_EQ(child->Out().find("snapshot_fd("), std::string::npos);
  EXPECT_EQ(TraceCount("open /dev/amvideo "), 0u);  // video is not asked without the device
  EXPECT_TRUE(CallsStartingWith("sendrgb").empty());
  // Tried again once a second.
  ExpectSpacing(TraceTimes("open /dev/amvideocap0 fd=-1"), 950, 2000);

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
  std::unique_ptr<CChildProcess> child = StartEmulated(AMLSIM_PATH, {});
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
  std::unique_ptr<CChildProcess> child = StartEmulated(AMLSIM_PATH, {});
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 2));
  Control("video=1\nread=fail:EIO\n");
  ASSERT_TRUE(child->WaitForOutput(2, "frame read returned -1\n", kWaitMs, 2));
  size_t sends = CallsStartingWith("sendrgb").size();
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", sends + 1));
  EXPECT_EQ(Stop(*child), 0);
  EXPECT_GE(CountOf(child->Err(), "frame read returned 100\n"), 2);
  EXPECT_EQ(CountOf(child->Err(), "."), 0);  // no frame marks on a pipe
}

TEST_F(Capture, FailedSendReconnectsAtOnce)
{
  Script("send_fail_at=3\nsend_error=the light server went away\n");
  std::unique_ptr<CChildProcess> child = StartEmulated(AMLSIM_PATH, {});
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
  std::unique_ptr<CChildProcess> child = StartEmulated(std::string(AMLSIM_PATH) + ":" + ALLOCSPY_PATH, {});
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 30));
  EXPECT_EQ(Stop(*child), 0);
  Strings sends = CallsStartingWith("sendrgb");
  auto allocations = [](const std::string& send) { return atol(send.c_str() + send.find("allocs=") + 7); };
  ASSERT_GT(allocations(sends[1]), 0) << sends[1];  // the counter is in place
  EXPECT_EQ(allocations(sends.back()), allocations(sends[1])) << sends[1] << " / " << sends.back();
}

TEST_F(Capture, WithoutAFrameBufferEachFrameIsReportedAndStillSent)
{
  std::unique_ptr<CChildProcess> child = StartEmulated(std::string(AMLSIM_PATH) + ":" + ALLOCSPY_PATH, {},
                                                       {"ALLOCSPY_FAIL_SIZE=76800"});
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 3));
  EXPECT_EQ(Stop(*child), 0);
  EXPECT_GE(CountOf(child->Err(), "no outputptr\n"), 3);
  EXPECT_EQ(TraceCount("pread"), 0u);
  EXPECT_EQ(CallsStartingWith("sendrgb").front().rfind("sendrgb 1 null pixels=0 ", 0), 0u);
}
#endif

}  // namespace
