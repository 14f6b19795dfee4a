// Runs against the driver emulation, preloaded (see
// sim/amlogic/testing/preloadedtest.h): the functions make their real system
// calls and the emulation answers them.
#include "capture/capturedevice.h"

#include "sim/amlogic/testing/preloadedtest.h"

#include <pty.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

using amlsimtest::CaptureStderr;
using amlsimtest::CountTrace;
using amlsimtest::TraceLines;
using amlsimtest::WriteControl;

class CaptureDevice : public amlsimtest::CEmulationTest
{
protected:
  void SetUp() override
  {
    amlsimtest::CEmulationTest::SetUp();
    m_fd = OpenCaptureDevice("/dev/amvideocap0");
    ASSERT_GE(m_fd, 0);
    amlsimtest::ClearTrace();
  }
  void TearDown() override
  {
    if (m_fd >= 0)
      close(m_fd);
  }
  int m_fd = -1;
};

TEST_F(CaptureDevice, OpenFailsWhenTheDeviceIsMissing)
{
  WriteControl("capture=missing\n");
  EXPECT_EQ(OpenCaptureDevice("/dev/amvideocap0"), -1);
  EXPECT_EQ(TraceLines(), std::vector<std::string>{"open /dev/amvideocap0 fd=-1 errno=2 mode=rdwr"});
}

TEST_F(CaptureDevice, VideoStatusOpensAndClosesTheDeviceForEveryQuestion)
{
  // The process's one reader, on the default driver (3.14).
  EXPECT_TRUE(ReadVideoStatus());
  WriteControl("video=0\n");
  EXPECT_FALSE(ReadVideoStatus());
  EXPECT_FALSE(ReadVideoStatus());
  EXPECT_EQ(CountTrace("open /dev/amvideo fd="), 3);
  EXPECT_EQ(CountTrace("open /dev/amvideo fd=-1"), 0);
  EXPECT_EQ(CountTrace("ioctl "), 3);
  EXPECT_EQ(CountTrace("close fd="), 3);
  for (const std::string& line : TraceLines())
  {
    if (line.compare(0, 18, "open /dev/amvideo ") == 0)
    {
      EXPECT_NE(line.find(" mode=rdwr"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(TraceLines().back().compare(0, 9, "close fd="), 0);
}

TEST_F(CaptureDevice, VideoStatusIsNoWhenTheDeviceIsMissing)
{
  WriteControl("amvideo=missing\n");
  CVideoStatus status;
  EXPECT_FALSE(status.Read());
  EXPECT_FALSE(ReadVideoStatus());
  EXPECT_EQ(CountTrace("ioctl "), 0);
}

using Questions = std::vector<std::vector<std::string>>;

// The status questions in the trace since it was last cleared, one entry per
// question holding its requests as "REQUEST -> RESULT" (argument and value
// left out); checks that every question opened /dev/amvideo, made its
// requests on that descriptor and closed it. Clears the trace.
Questions TracedQuestions()
{
  Questions questions;
  std::string fd;
  for (const std::string& line : TraceLines())
  {
    if (line.compare(0, 18, "open /dev/amvideo ") == 0)
    {
      fd = line.substr(line.find("fd=") + 3);
      fd = fd.substr(0, fd.find(' '));
      questions.emplace_back();
      continue;
    }
    std::string prefix = "ioctl fd=" + fd + " ";
    if (line.compare(0, prefix.size(), prefix) != 0)
    {
      EXPECT_EQ(line, "close fd=" + fd);
      continue;
    }
    std::string request = line.substr(prefix.size(), 10);
    std::string result = line.substr(line.find(" -> "));
    result = result.substr(0, result.find(" value="));
    if (!questions.empty())
      questions.back().push_back(request + result);
  }
  amlsimtest::ClearTrace();
  return questions;
}

// One generation of the video output driver: the status request it knows
// and the requests a fresh reader makes of it for its first question and
// then for every later one.
struct CDriverCase
{
  const char* m_name;
  const char* m_control;
  const char* m_known;
  std::vector<std::string> m_first;
  std::vector<std::string> m_later;
};

const CDriverCase kDrivers[] = {
  {"Kernel314", "driver=3.14\n", "0x80085348", {"0x80085348 -> 0"}, {"0x80085348 -> 0"}},
  {"Kernel49",
   "driver=4.9\n",
   "0x80045348",
   {"0x80085348 -> -1 errno=22", "0x80045348 -> 0"},
   {"0x80045348 -> 0"}},
};

void PrintTo(const CDriverCase& driver, std::ostream* out)
{
  *out << driver.m_name;
}

class VideoStatusOnEachDriver : public CaptureDevice, public ::testing::WithParamInterface<CDriverCase>
{
protected:
  void Control(const std::string& text) { WriteControl(GetParam().m_control + text); }
};

INSTANTIATE_TEST_SUITE_P(Driver, VideoStatusOnEachDriver, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<CDriverCase>& param) { return param.param.m_name; });

TEST_P(VideoStatusOnEachDriver, FollowsTheVideo)
{
  const CDriverCase& driver = GetParam();
  CVideoStatus status;
  Control("");
  EXPECT_TRUE(status.Read());
  Control("video=0\n");
  EXPECT_FALSE(status.Read());
  Control("");
  EXPECT_TRUE(status.Read());
  EXPECT_EQ(TracedQuestions(), (Questions{driver.m_first, driver.m_later, driver.m_later}));
}

TEST_P(VideoStatusOnEachDriver, AFailureOtherThanAnUnknownRequestAsksNoOtherRequest)
{
  struct CCase
  {
    const char* m_fail;
    const char* m_result;
    bool m_asksother;  // EINVAL and ENOTTY: the driver may not know the request
  } cases[] = {
    {"-1,EIO", " -> -1 errno=5", false},     {"-1,EBUSY", " -> -1 errno=16", false},
    {"-1,EFAULT", " -> -1 errno=14", false}, {"3,EIO", " -> 3 errno=5", false},
    {"-1,EINVAL", " -> -1 errno=22", true},  {"-1,ENOTTY", " -> -1 errno=25", true},
  };
  for (const CCase& c : cases)
  {
    // A fresh reader asks the 8-byte request first; one that has had an
    // answer asks the request this driver knows first.
    for (bool answered : {false, true})
    {
      CVideoStatus status;
      Control("");
      if (answered)
      {
        ASSERT_TRUE(status.Read());
      }
      TracedQuestions();
      std::string first = answered ? GetParam().m_known : "0x80085348";
      std::string other = first == "0x80085348" ? "0x80045348" : "0x80085348";
      Control(std::string("status_fail=") + c.m_fail + "\n");
      EXPECT_FALSE(status.Read()) << c.m_fail;
      std::vector<std::string> expected = {first + c.m_result};
      if (c.m_asksother)
        expected.push_back(other + c.m_result);
      EXPECT_EQ(TracedQuestions(), Questions{expected}) << c.m_fail << (answered ? " after an answer" : "");
    }
  }
}

TEST_F(CaptureDevice, VideoStatusFollowsADriverThatChanges)
{
  // A reader that learnt the 4-byte request falls back to the 8-byte one
  // the same way when the driver no longer knows it, and keeps to it.
  CVideoStatus status;
  WriteControl("driver=4.9\n");
  EXPECT_TRUE(status.Read());
  WriteControl("driver=3.14\n");
  TracedQuestions();
  EXPECT_TRUE(status.Read());
  EXPECT_TRUE(status.Read());
  EXPECT_EQ(TracedQuestions(),
            (Questions{{"0x80045348 -> -1 errno=22", "0x80085348 -> 0"}, {"0x80085348 -> 0"}}));
}

TEST_F(CaptureDevice, SizeRequestsAndTheirMessages)
{
  struct CCase
  {
    std::string m_control;
    bool m_success;
    std::string m_messages;
  } cases[] = {
    {"", true, ""},
    {"width_fail=-1,22\n", false, "Error setting frame width (ret: -1 errno: 22)\n"},
    {"height_fail=-1,EIO\n", false, "Error setting frame height (ret: -1 errno: 5)\n"},
    {"width_fail=3,16\nheight_fail=-1,19\n", false,
     "Error setting frame width (ret: 3 errno: 16)\nError setting frame height (ret: -1 errno: 19)\n"},
  };
  for (const CCase& c : cases)
  {
    WriteControl(c.m_control);
    amlsimtest::ClearTrace();
    bool success = false;
    EXPECT_EQ(CaptureStderr([&] { success = SetCaptureSize(m_fd); }), c.m_messages) << c.m_control;
    EXPECT_EQ(success, c.m_success) << c.m_control;
    // Both requests are made, with the value 160 itself as the argument.
    EXPECT_EQ(CountTrace("ioctl fd=" + std::to_string(m_fd) + " 0x40045602 arg=160 "), 1) << c.m_control;
    EXPECT_EQ(CountTrace("ioctl fd=" + std::to_string(m_fd) + " 0x40045603 arg=160 "), 1) << c.m_control;
  }
}

TEST_F(CaptureDevice, FrameReadsAndTheirMessages)
{
  struct CCase
  {
    std::string m_control;
    std::string m_messages;
    size_t m_filled;  // bytes the read writes, the rest keeps 0xAB
  } cases[] = {
    {"", ".", 76800},
    {"read=short:0\n", "frame read returned 0\n.", 0},
    {"read=short:1000\n", "frame read returned 1000\n.", 1000},
    {"read=fail:EIO\n", "frame read returned -1\n.", 0},
  };
  for (const CCase& c : cases)
  {
    WriteControl("pattern=solid:1,2,3\n" + c.m_control);
    std::vector<unsigned char> buffer(kFrameBytes, 0xAB);
    EXPECT_EQ(CaptureStderr([&] { ReadFrame(m_fd, buffer.data()); }), c.m_messages) << c.m_control;
    for (size_t i = 0; i < buffer.size(); i++)
    {
      unsigned char expected = i < c.m_filled ? static_cast<unsigned char>(3 - i % 3) : 0xAB;
      ASSERT_EQ(buffer[i], expected) << c.m_control << " byte " << i;
    }
  }
  EXPECT_EQ(CountTrace("pread fd=" + std::to_string(m_fd) + " n=76800 off=0 "), 4);
}

// Decides the frame marks with a pseudo-terminal as standard error.
void DecideFrameMarksOnATerminal()
{
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  fflush(stderr);
  int saved = dup(2);
  dup2(terminal, 2);
  DecideFrameMarks();
  dup2(saved, 2);
  close(saved);
  close(terminal);
  close(master);
}

TEST_F(CaptureDevice, FramesAreMarkedOnlyWhenStandardErrorWasATerminalAtTheStart)
{
  std::vector<unsigned char> buffer(kFrameBytes);
  // Decided once: standard error is a file at the read, the terminal counts.
  DecideFrameMarksOnATerminal();
  EXPECT_EQ(CaptureStderr([&] { ReadFrame(m_fd, buffer.data()); }), ".");
  // Standard error is a file (a pipe or the journal alike): no marks; the
  // messages stay.
  EXPECT_EQ(CaptureStderr([&] {
              DecideFrameMarks();
              ReadFrame(m_fd, buffer.data());
            }),
            "");
  WriteControl("read=short:0\n");
  EXPECT_EQ(CaptureStderr([&] { ReadFrame(m_fd, buffer.data()); }), "frame read returned 0\n");
  EXPECT_EQ(CountTrace("pread "), 3);
  DecideFrameMarksOnATerminal();  // as the other tests expect
}

TEST_F(CaptureDevice, FrameLayoutPutsBlueGreenRedAtRowTimes480PlusColumnTimes3)
{
  WriteControl("pattern=corner\n");
  std::vector<unsigned char> buffer(kFrameBytes, 0);
  CaptureStderr([&] { ReadFrame(m_fd, buffer.data()); });
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(buffer[1], 20);
  EXPECT_EQ(buffer[2], 30);
  // Column 5 of row 7: blue = x + 10, green = y + 20, red = x + y + 30.
  const unsigned char* pixel = buffer.data() + 7 * kFrameRowBytes + 5 * kBytesPerPixel;
  EXPECT_EQ(pixel[0], 15);
  EXPECT_EQ(pixel[1], 27);
  EXPECT_EQ(pixel[2], 42);
}

}  // namespace
