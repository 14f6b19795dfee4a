// Runs against the driver emulation, preloaded (see
// sim/amlogic/testing/preloadedtest.h): the functions make their real system
// calls and the emulation answers them.
#include "capture/capturedevice.h"

#include "sim/amlogic/testing/preloadedtest.h"

#include <unistd.h>

#include <gtest/gtest.h>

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

TEST_F(CaptureDevice, VideoStatusIsNoWhenTheDeviceIsMissingOrTheRequestFails)
{
  WriteControl("amvideo=missing\n");
  EXPECT_FALSE(ReadVideoStatus());
  EXPECT_FALSE(ReadVideoStatus());
  EXPECT_EQ(CountTrace("ioctl "), 0);
  WriteControl("status_fail=-1,EIO\n");
  EXPECT_FALSE(ReadVideoStatus());
  EXPECT_EQ(CountTrace("close fd="), 1);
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
