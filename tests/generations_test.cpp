// The daemon against the capture driver of every Amlogic kernel generation the
// device emulation models: how colours, video status, blocking reads, paused
// video and a second opener of the device look to it on each.

#include "tests/support/emulationfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{

using Strings = std::vector<std::string>;

struct CGenerationCase
{
  const char* m_name;
  const char* m_control;  // the generation's control lines
  bool m_late;            // a read returns the blit before its own
  int m_waitms;           // the longest a read waits with no frame shown (0: EAGAIN at once)
  bool m_cma;             // a buffer per open; a close frees the one all reads go through
};

const CGenerationCase kGenerations[] = {
  {"Kernel314", "generation=3.14\n", false, 1000, false},
  {"Vendor49", "generation=4.9\n", true, 1000, false},
  {"Vendor49Hz250", "generation=4.9\nhz=250\n", true, 2500, false},
  {"CoreElec49", "generation=coreelec-4.9\n", true, 0, true},
  {"CoreElec515", "generation=coreelec-5.15\n", true, 0, true},
};

void PrintTo(const CGenerationCase& generation, std::ostream* out)
{
  *out << generation.m_name;
}

class Generation : public CEmulatedDaemonTest, public ::testing::WithParamInterface<CGenerationCase>
{
protected:
  void On(const std::string& lines) { Control(GetParam().m_control + lines); }

  std::unique_ptr<CChildProcess> StartDaemon(const Strings& args = {})
  {
    return StartEmulated(AMLSIM_PATH, args);
  }

  // The frame reads (pread lines that delivered a frame) from index from on.
  Strings Reads(size_t from = 0) const { return TraceWith(" pixel=", from); }

  // The descriptor of the daemon's capture device, from its open line.
  std::string CaptureFd() const
  {
    Strings opens = TraceWith("open /dev/amvideocap0 fd=");
    return opens.empty() ? "" : TraceField(opens.front(), "fd");
  }

  void Figure(const std::string& text) { std::cout << "figure: " << GetParam().m_name << ": " << text << "\n"; }
};

INSTANTIATE_TEST_SUITE_P(Kernel, Generation, ::testing::ValuesIn(kGenerations),
                         [](const ::testing::TestParamInfo<CGenerationCase>& param) {
  return param.param.m_name;
});

// Index of the first line holding text; -1 when none.
int IndexOf(const Strings& lines, const std::string& text, size_t from = 0)
{
  for (size_t i = from; i < lines.size(); i++)
  {
    if (lines[i].find(text) != std::string::npos)
      return static_cast<int>(i);
  }
  return -1;
}

TEST_P(Generation, ColoursFollowThePictureOneFrameLateWhereTheDriverIs)
{
  On("video=1\npattern=solid:255,255,255\n");
  Script("pixel_dump=" + m_dir.File("frame.rgb") + "\n");
  std::unique_ptr<CChildProcess> child = StartDaemon();
  ASSERT_TRUE(WaitForTrace(*child, "pixel=255,255,255 shown=255,255,255", 2)) << child->Err();
  On("video=1\npattern=solid:255,0,0\n");
  // Red of an HD video through the blitter's BT.601 matrix.
  ASSERT_TRUE(WaitForTrace(*child, "pixel=233,0,2 shown=233,0,2", 2));
  EXPECT_EQ(Stop(*child), 0);

  Strings reads = Reads();
  // The first read after the open: what the new buffer held (nothing yet).
  EXPECT_EQ(TraceField(reads[0], "pixel"), GetParam().m_late ? "0,0,0" : "255,255,255");
  int changed = IndexOf(reads, "shown=233,0,2");
  ASSERT_GE(changed, 1);
  EXPECT_EQ(TraceField(reads[changed], "pixel"), GetParam().m_late ? "255,255,255" : "233,0,2");
  EXPECT_EQ(TraceField(reads[changed + 1], "pixel"), "233,0,2");
  // The daemon sends what it read, every frame.
  EXPECT_EQ(CallsStartingWith("sendrgb").size(), reads.size());
  std::string frame = ReadFile(m_dir.File("frame.rgb"));
  ASSERT_EQ(frame.size(), 76800u);
  for (size_t at : {size_t{0}, size_t{80 * 480 + 99 * 3}, frame.size() - 3})
  {
    EXPECT_EQ(static_cast<unsigned char>(frame[at]), 233);
    EXPECT_EQ(static_cast<unsigned char>(frame[at + 1]), 0);
    EXPECT_EQ(static_cast<unsigned char>(frame[at + 2]), 2);
  }
  Figure(std::string("colours ") + (GetParam().m_late ? "one frame late" : "of the read itself"));
}

TEST_P(Generation, StatusTwoAfterBootIsIdleUntilTheFirstFrameIsShown)
{
  On("video=0\n");
  std::unique_ptr<CChildProcess> child = StartDaemon({"-p", "7"});
  ASSERT_TRUE(WaitForTrace(*child, " -> 0 value=2", 1)) << child->Err();
  EXPECT_EQ(TraceCount("pread"), 0u);
  EXPECT_TRUE(CallsStartingWith("sendrgb").empty());
  EXPECT_EQ(CallsStartingWith("setpriority"), Strings{"setpriority 255"});

  On("video=1\n");
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 3));
  EXPECT_EQ(CallsStartingWith("setpriority"), (Strings{"setpriority 255", "setpriority 7"}));
  On("video=0\n");  // stopped: 1, no longer 2
  ASSERT_TRUE(WaitForTrace(*child, " -> 0 value=1", 1));
  ASSERT_TRUE(WaitForCalls(*child, "setpriority", 3));
  EXPECT_EQ(CallsStartingWith("setpriority").back(), "setpriority 255");
  EXPECT_EQ(Stop(*child), 0);
}

TEST_P(Generation, AStopWhileAReadWaitsEndsWithinTheWait)
{
  On("video=1\n");
  std::unique_ptr<CChildProcess> child = StartDaemon();
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 2)) << child->Err();
  On("video=1\nframe=none\n");  // the video layer on, no frame to take
  if (GetParam().m_waitms > 0)
    ASSERT_TRUE(WaitForTrace(*child, "wait fd=", 1));
  else
    ASSERT_TRUE(WaitForTrace(*child, " -> -1 errno=11", 2));
  double signalled = static_cast<double>(NowMs());
  EXPECT_EQ(Stop(*child), 0);
  std::vector<double> closed = TraceTimes("close fd=" + CaptureFd() + " ");
  ASSERT_EQ(closed.size(), 1u);
  double latency = closed[0] - signalled;
  EXPECT_LE(latency, GetParam().m_waitms + 100.0);
  EXPECT_NE(child->Out().find("Exiting\n"), std::string::npos);
  if (GetParam().m_waitms > 0)
  {
    // The reads waited the generation's whole wait before EAGAIN.
    std::vector<double> waits = TraceTimes("wait fd=");
    std::vector<double> failed = TraceTimes(" -> -1 errno=11");
    ASSERT_FALSE(failed.empty());
    EXPECT_GE(failed[0] - waits[0], GetParam().m_waitms - 5.0);
  }
  Figure("stop while a read waits: the device closed " + std::to_string(static_cast<int>(latency)) +
         " ms after SIGTERM");
}

TEST_P(Generation, ALongReadMakesNoBurstAndFastReadsGiveTenFramesASecond)
{
  On("video=1\n");
  std::unique_ptr<CChildProcess> child = StartDaemon();
  ASSERT_TRUE(WaitForCalls(*child, "sendrgb", 3)) << child->Err();
  On("video=1\nread=stall:1000\n");
  ASSERT_TRUE(WaitForTrace(*child, "wait fd=", 1));
  size_t from = static_cast<size_t>(IndexOf(Trace(), "wait fd="));
  ASSERT_TRUE(WaitForTrace(*child, " pixel=", Reads().size() + 22));
  EXPECT_EQ(Stop(*child), 0);

  // The stalled read and the 21 after it.
  std::vector<double> times = TraceTimes(" pixel=", from);
  ASSERT_GE(times.size(), 22u);
  times.resize(22);
  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); i++)
    gaps.push_back(times[i] - times[i - 1]);
  // No frame right behind the one the stall delayed.
  EXPECT_GE(gaps[0], 90.0);
  for (double gap : gaps)
    EXPECT_GE(gap, 30.0);
  double seconds = (times.back() - times[1]) / 1000.0;
  EXPECT_GE(seconds, 1.8);  // 20 frames: at most ten a second
  std::vector<double> sorted(gaps.begin() + 1, gaps.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LE(sorted[sorted.size() / 2], 130.0);
  Figure("after a 1 s read the next frame " + std::to_string(static_cast<int>(gaps[0])) + " ms later, then " +
         std::to_string(20.0 / seconds).substr(0, 4) + " frames a second");
}

TEST_P(Generation, APausedVideoGivesConstantColoursOnOneOpen)
{
  On("video=1\npattern=bars\nframe=paused\n");
  std::unique_ptr<CChildProcess> child = StartDaemon();
  ASSERT_TRUE(WaitForTrace(*child, " pixel=", 12)) << child->Err();
  EXPECT_EQ(Stop(*child), 0);
  Strings reads = Reads();
  std::set<std::string> sums;
  for (size_t i = 1; i < reads.size(); i++)  // the first: what the buffer held
    sums.insert(TraceField(reads[i], "sum"));
  EXPECT_EQ(sums.size(), 1u);
  EXPECT_EQ(TraceCount("open /dev/amvideocap0 "), 1u);
}

TEST_P(Generation, AScreenshotDuringCaptureHasAKnownEffectAndTheDaemonGoesOn)
{
  On("video=1\npattern=corner\n");
  std::unique_ptr<CChildProcess> child = StartDaemon();
  ASSERT_TRUE(WaitForTrace(*child, " pixel=", 3)) << child->Err();
  // Kodi's screenshot: open, size, one capture, close.
  On("video=1\npattern=corner\nscreenshot=1\n");
  ASSERT_TRUE(WaitForTrace(*child, "screenshot open", 1));
  ASSERT_TRUE(WaitForTrace(*child, " pixel=", Reads().size() + 3));
  On("video=1\npattern=corner\n");
  ASSERT_TRUE(WaitForTrace(*child, "screenshot close", 1));
  ASSERT_TRUE(WaitForTrace(*child, " pixel=", Reads().size() + 5));
  EXPECT_TRUE(child->Running());
  EXPECT_EQ(Stop(*child), 0);

  Strings trace = Trace();
  size_t opened = static_cast<size_t>(IndexOf(trace, "screenshot open"));
  size_t closed = static_cast<size_t>(IndexOf(trace, "screenshot close"));
  Strings reads = Reads();
  std::string picture = TraceField(reads[1], "sum");
  size_t foreign = 0;  // reads from the screenshot's open on that were not the picture
  for (const std::string& read : TraceWith(" pixel=", opened))
    foreign += TraceField(read, "sum") != picture;
  Strings after = TraceWith(" pixel=", closed);
  std::set<std::string> aftersums;
  size_t afterpicture = 0;
  for (const std::string& read : after)
  {
    aftersums.insert(TraceField(read, "sum"));
    afterpicture += TraceField(read, "sum") == picture;
  }
  if (GetParam().m_cma)
  {
    // The screenshot's close freed the buffer every read goes through: from
    // then on each read is garbage, until the device is opened anew.
    EXPECT_EQ(afterpicture, 0u);
    EXPECT_EQ(aftersums.size(), after.size());
  }
  else
  {
    EXPECT_EQ(afterpicture, after.size());
    // One read late: the screenshot's blit in the shared buffer (the first
    // rows of a 1920-wide picture), once.
    EXPECT_EQ(foreign, GetParam().m_late ? 1u : 0u);
  }
  EXPECT_EQ(TraceCount("open /dev/amvideocap0 "), 1u);  // the daemon opened the device once
  EXPECT_EQ(child->Err().find("frame read returned"), std::string::npos);
  Figure(GetParam().m_cma
           ? "after a screenshot every read is garbage (freed buffer), the daemon goes on"
           : std::string("a screenshot costs ") + (GetParam().m_late ? "one foreign frame" : "nothing"));
}

using NoCaptureDriver = CEmulatedDaemonTest;

TEST_F(NoCaptureDriver, TheDaemonWaitsForTheDevice)
{
  Control("generation=none\nvideo=1\n");
  std::unique_ptr<CChildProcess> child = StartEmulated(AMLSIM_PATH, {});
  ASSERT_TRUE(WaitForTrace(*child, "open /dev/amvideocap0 fd=-1 errno=2", 2)) << child->Err();
  EXPECT_EQ(TraceCount("pread"), 0u);
  EXPECT_TRUE(CallsStartingWith("sendrgb").empty());
  EXPECT_EQ(Stop(*child), 0);
  EXPECT_EQ(child->Err().find("ERROR"), std::string::npos);
}

}  // namespace
