// Runs with the emulation preloaded: every call below goes through the real
// C library entry points, exactly as a program on a box makes them.
#include "sim/amlogic/deviceemulator.h"
#include "sim/amlogic/testing/preloadedtest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Drives the emulated video status and capture devices through ordinary open, ioctl, read, pread
// and close calls. A test writes control text, makes its calls on a descriptor and checks return
// value, errno, the bytes delivered and often the trace lines. New control text replaces the old
// as a whole and acts on descriptors that are already open, so a setting that must last has to be
// repeated in each text. Tests of the Emulation fixture cover the plain device rules; those of
// Generation run once per row of a table of kernel generations. Start values from the environment
// need a fresh process, so one test runs this program again as its child.
extern "C" int __open_2(const char* path, int flags);
// Programs built with fortified headers call these names in place of pread and open. They are
// declared by hand, with C linkage, so that the tests can call them directly whatever flags they
// are built with. `count` is the number of bytes asked for, `size` the capacity of the buffer.
extern "C" ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t size);

namespace
{

using amlsim::kSimFrameBytes;
using amlsimtest::CaptureStderr;
using amlsimtest::CountTrace;
using amlsimtest::TraceLines;
using amlsimtest::WriteControl;

// Literals rather than the header's kSim constants, so the tests do not follow a change of the
// numbers there. The two status requests differ only in the byte that gives the argument's size,
// 08 against 04.
constexpr unsigned long kStatus = 0x80085348UL;
constexpr unsigned long kStatusInt = 0x80045348UL;
constexpr unsigned long kWidth = 0x40045602UL;
constexpr unsigned long kHeight = 0x40045603UL;
const char* kVideo = "/dev/amvideo";
const char* kCapture = "/dev/amvideocap0";

// Holds the status helper; Generation derives from it to reuse the same storage check.
class Emulation : public amlsimtest::CEmulationTest
{
protected:
  // Asks for the status with storage preset to 0xFF bytes; returns the
  // ioctl result and leaves the storage in `value`.
  int Status(int fd, int64_t& value, int& error) { return Status(fd, kStatus, value, error); }
  // The 0xFF preset shows how many bytes a request wrote. On a little-endian machine a 4-byte 0
  // leaves 0xFFFFFFFF00000000, an 8-byte 0 leaves 0, and a request that wrote nothing leaves -1.
  int Status(int fd, unsigned long request, int64_t& value, int& error)
  {
    memset(&value, 0xFF, sizeof(value));
    errno = 0;
    int ret = ioctl(fd, request, &value);
    // Saved at once, because the checks that follow may make calls that change errno.
    error = errno;
    return ret;
  }
};

TEST_F(Emulation, DescriptorsAreRealNumbersAndCloseReleasesThem)
{
  // EXDEV is a marker none of these opens would produce, so a stray change of errno by the open
  // that reserves the descriptor shows up.
  errno = EXDEV;
  int video = open(kVideo, O_RDWR);
  EXPECT_EQ(errno, EXDEV);  // a successful open leaves errno alone
  int capture = open(kCapture, O_RDWR);
  int other = open("/dev/null", O_RDONLY);
  ASSERT_GE(video, 0);
  ASSERT_GE(capture, 0);
  ASSERT_GE(other, 0);
  EXPECT_NE(video, capture);
  EXPECT_NE(video, other);
  EXPECT_NE(capture, other);
  EXPECT_NE(fcntl(video, F_GETFD), -1);  // a real, open descriptor
  EXPECT_EQ(close(other), 0);
  EXPECT_EQ(close(video), 0);
  // The kernel must have lost the number too, not just the emulation's table; otherwise each open
  // and close would leak a descriptor.
  EXPECT_EQ(fcntl(video, F_GETFD), -1);
  EXPECT_EQ(close(video), -1);  // the second close reaches the C library
  EXPECT_EQ(errno, EBADF);
  int64_t value = 0;
  int error = 0;
  EXPECT_EQ(Status(video, value, error), -1);  // no longer emulated
  EXPECT_EQ(close(capture), 0);
  // Four closes ran before this, but only the two that released an emulated descriptor leave a
  // line. Closing `other` and closing `video` again went to the C library untraced.
  EXPECT_EQ(CountTrace("close fd="), 2);
}

// In video=cycle the first number is the time shown and the second the time hidden: 1000:1 is
// still in its shown part when asked and gives 0, while 0:1000 is hidden from the start and gives
// 1.
TEST_F(Emulation, StatusFollowsTheVideoSetting)
{
  // The 3.14 drivers know only the 8-byte request, the 4.9 and later ones only
  // the 4-byte request; an injected failure hits either number.
  struct CCase
  {
    const char* m_control;
    unsigned long m_request;
    int m_ret;
    int m_errno;        // with m_ret -1
    // A failed request must leave this at -1, which is the untouched preset read as a signed
    // number.
    int64_t m_storage;  // the 8 bytes of storage preset to 0xFF after the request
  } cases[] = {
    {"", kStatus, 0, 0, 0},
    {"video=0\n", kStatus, 0, 0, 1},
    {"video=cycle:1000:1\n", kStatus, 0, 0, 0},
    {"video=cycle:0:1000\n", kStatus, 0, 0, 1},
    {"status_fail=-1,EIO\n", kStatus, -1, EIO, -1},
    {"", kStatusInt, -1, EINVAL, -1},
    {"driver=3.14\nvideo=0\n", kStatusInt, -1, EINVAL, -1},
    {"driver=4.9\n", kStatusInt, 0, 0, static_cast<int64_t>(0xFFFFFFFF00000000ULL)},  // 4 bytes written
    {"driver=4.9\nvideo=0\n", kStatusInt, 0, 0, static_cast<int64_t>(0xFFFFFFFF00000001ULL)},
    {"driver=4.9\nvideo=cycle:0:1000\n", kStatusInt, 0, 0, static_cast<int64_t>(0xFFFFFFFF00000001ULL)},
    {"driver=4.9\n", kStatus, -1, EINVAL, -1},
    {"driver=4.9\nstatus_fail=-1,ENOTTY\n", kStatusInt, -1, ENOTTY, -1},
    {"driver=4.9\nstatus_fail=-1,EBUSY\n", kStatus, -1, EBUSY, -1},
    {"driver=4.9\nstatus_fail=3,5\n", kStatusInt, 3, 5, -1},
  };
  // One descriptor serves all the cases, so a change of driver= must also reach a device that is
  // already open.
  int fd = open(kVideo, O_RDWR);
  ASSERT_GE(fd, 0);
  for (const CCase& c : cases)
  {
    WriteControl(c.m_control);
    int64_t value = 0;
    int error = 0;
    std::string what = std::string(c.m_control) + " request " + (c.m_request == kStatus ? "8-byte" : "4-byte");
    EXPECT_EQ(Status(fd, c.m_request, value, error), c.m_ret) << what;
    // This includes the positive return: status_fail=3,5 makes ioctl return 3 with errno 5. The
    // EBUSY row shows that an injected failure comes before the check of the request number, as
    // the 4.9 driver would otherwise answer the 8-byte request with EINVAL.
    if (c.m_ret != 0)
    {
      EXPECT_EQ(error, c.m_errno) << what;
    }
    EXPECT_EQ(value, c.m_storage) << what;
  }
  close(fd);
}

TEST_F(Emulation, WrongRequestsAndArgumentsFailWithEinval)
{
  int video = open(kVideo, O_RDWR);
  int capture = open(kCapture, O_RDWR);
  ASSERT_GE(video, 0);
  ASSERT_GE(capture, 0);
  // Holds the valid size on purpose: an emulation that followed the pointer would find 160 and
  // wrongly accept the request.
  int storage = 160;
  struct CCase
  {
    int m_fd;
    unsigned long m_request;
    unsigned long m_argument;
  } cases[] = {
    {video, kWidth, 160},
    {video, kHeight, 160},
    {capture, kStatus, reinterpret_cast<unsigned long>(&storage)},
    {capture, 0x40045604UL, 160},
    {capture, kWidth, 161},
    {capture, kHeight, 0},
    {capture, kWidth, reinterpret_cast<unsigned long>(&storage)},  // a pointer, not the value
    {video, 0x80085349UL, reinterpret_cast<unsigned long>(&storage)},
  };
  for (const CCase& c : cases)
  {
    // Cleared for each case, so that EINVAL left by the case before cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(ioctl(c.m_fd, c.m_request, c.m_argument), -1) << std::hex << c.m_request;
    EXPECT_EQ(errno, EINVAL) << std::hex << c.m_request;
  }
  // The rejected requests must not have spoilt the descriptor. The UL suffix matters because ioctl
  // is variadic: the argument is read as an unsigned long, so a plain int would have the wrong
  // type.
  EXPECT_EQ(ioctl(capture, kWidth, 160UL), 0);
  EXPECT_EQ(ioctl(capture, kHeight, 160UL), 0);
  close(video);
  close(capture);
}

TEST_F(Emulation, SizeRequestsFailAsConfigured)
{
  int capture = open(kCapture, O_RDWR);
  ASSERT_GE(capture, 0);
  // Each pair is the return value and the errno to set. A positive return such as 5 is passed on
  // as it is, with errno 7.
  WriteControl("width_fail=-1,EBUSY\nheight_fail=5,7\n");
  errno = 0;
  EXPECT_EQ(ioctl(capture, kWidth, 160UL), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(ioctl(capture, kHeight, 160UL), 5);
  EXPECT_EQ(errno, 7);
  // Leaving out height_fail removes that failure, while the width failure stays set.
  WriteControl("width_fail=-1,EBUSY\n");
  EXPECT_EQ(ioctl(capture, kHeight, 160UL), 0);
  close(capture);
}

TEST_F(Emulation, FramesFollowTheRowLayout)
{
  WriteControl("pattern=corner\n");
  int fd = open(kCapture, O_RDWR);
  ASSERT_GE(fd, 0);
  // The 100 bytes past the frame are a guard: the read asks for 76900 bytes, but must deliver
  // 76800 and leave the rest at 0xAB.
  std::vector<unsigned char> frame(kSimFrameBytes + 100, 0xAB);
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  EXPECT_EQ(frame[0], 10);
  EXPECT_EQ(frame[1], 20);
  EXPECT_EQ(frame[2], 30);
  for (int y = 0; y < 160; y++)
    for (int x = 0; x < 160; x++)
    {
      // A row is 160 * 3 = 480 bytes without padding, each pixel in the order blue, green, red.
      // Pixel x=100, y=150 starts at 150 * 480 + 300 = 72300 and holds 110, 170 and 280 & 255 =
      // 24; only the red sum can pass 255 and wrap.
      const unsigned char* p = frame.data() + y * 480 + x * 3;
      ASSERT_EQ(p[0], x + 10);
      ASSERT_EQ(p[1], y + 20);
      ASSERT_EQ(p[2], (x + y + 30) & 255);
    }
  EXPECT_EQ(frame[kSimFrameBytes], 0xAB);  // nothing beyond one frame
  close(fd);
}

TEST_F(Emulation, ReadSizesOffsetsAndFailures)
{
  // The setting lists red, green, blue, so the bytes in memory repeat as 1, 2, 3.
  WriteControl("pattern=solid:3,2,1\n");
  int fd = open(kCapture, O_RDWR);
  int video = open(kVideo, O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> frame(kSimFrameBytes, 0xAB);
  // Ten bytes are three pixels and the blue byte of the fourth, so a read may end inside a pixel.
  EXPECT_EQ(pread(fd, frame.data(), 10, 0), 10);  // a partial read gets what fits
  EXPECT_EQ(frame[9], 1);
  EXPECT_EQ(frame[10], 0xAB);
  // Offset 480 is the exact start of the second row and is refused all the same: without a
  // generation set, only offset 0 is valid.
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 480), -1);
  EXPECT_EQ(errno, EINVAL);
  // The descriptor underneath is an open /dev/null, where a pread that got through would return 0
  // instead of failing.
  EXPECT_EQ(pread(video, frame.data(), frame.size(), 0), -1);
  EXPECT_EQ(errno, EINVAL);

  std::fill(frame.begin(), frame.end(), 0xAB);
  // The pattern is repeated because this text replaces the one before; without it the bytes
  // checked below would come from the default pattern.
  WriteControl("pattern=solid:3,2,1\nread=short:100\n");
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), 100);
  EXPECT_EQ(frame[98], 3);  // red of pixel 32
  EXPECT_EQ(frame[99], 1);  // blue of pixel 33
  EXPECT_EQ(frame[100], 0xAB);
  WriteControl("read=short:0\n");
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), 0);
  WriteControl("read=fail:EIO\n");
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), -1);
  EXPECT_EQ(errno, EIO);
  WriteControl("");
  // pread64 and __pread_chk are entry points of their own, and a caller of either must get the
  // same frame as through pread.
  EXPECT_EQ(pread64(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  EXPECT_EQ(__pread_chk(fd, frame.data(), 100, 0, frame.size()), 100);
  close(fd);
  close(video);
}

TEST_F(Emulation, MissingDevicesFailToOpen)
{
  WriteControl("amvideo=missing\ncapture=missing\n");
  errno = 0;
  EXPECT_EQ(open(kVideo, O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(open(kCapture, O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  WriteControl("amvideo=present\n");
  int fd = open(kVideo, O_RDWR);
  EXPECT_GE(fd, 0);
  close(fd);
  fd = open(kCapture, O_RDWR);  // the removed line falls back to the default, present
  EXPECT_GE(fd, 0);
  close(fd);
  // A failed open is traced as well, with fd=-1 and the errno as a number, 2 for ENOENT.
  EXPECT_EQ(TraceLines()[0], "open /dev/amvideo fd=-1 errno=2 mode=rdwr");
}

TEST_F(Emulation, EveryOpenVariantReachesTheEmulation)
{
  WriteControl("video=0\n");
  // Each spelling is a name a program may be linked against; one that bypassed the emulation would
  // look for the real device. The last entry checks that an extra flag does not stop the path from
  // being recognised. All five descriptors are open at the same time.
  std::vector<int> fds = {openat(AT_FDCWD, kVideo, O_RDWR), open64(kVideo, O_RDWR),
                          openat64(AT_FDCWD, kVideo, O_RDWR), __open_2(kVideo, O_RDWR),
                          open(kVideo, O_RDWR | O_CLOEXEC)};
  for (int fd : fds)
  {
    int64_t value = 0;
    int error = 0;
    EXPECT_EQ(Status(fd, value, error), 0) << fd;
    EXPECT_EQ(value, 1) << fd;
    close(fd);
  }
  EXPECT_EQ(CountTrace("open /dev/amvideo fd="), 5);
  EXPECT_EQ(CountTrace("close fd="), 5);
}

TEST_F(Emulation, OtherPathsAndDescriptorsGoToTheSystem)
{
  std::string path = amlsimtest::ScratchPath("plain");
  {
    std::ofstream file(path);
    file << "hello";
  }
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char text[8] = {0};
  // Offset 1 of a 5-byte file leaves 4 bytes. The emulated capture device would refuse this
  // offset, so the result also shows that the call reached the system.
  EXPECT_EQ(pread(fd, text, sizeof(text), 1), 4);
  EXPECT_STREQ(text, "ello");
  int pending = -1;
  // For a regular file FIONREAD gives the bytes after the file position. It is still 5 because
  // pread does not move the position, and it shows that a pointer argument passes through intact.
  EXPECT_EQ(ioctl(fd, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 5);
  EXPECT_EQ(close(fd), 0);
  errno = 0;
  // The device path must match in full; a longer name that merely begins with it goes to the
  // system.
  EXPECT_EQ(open("/dev/amvideo2", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  // With O_CREAT, open takes a third argument, the mode, which the interposed call has to accept
  // and hand on.
  int created = open(amlsimtest::ScratchPath("made").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(created, 0);
  close(created);
  EXPECT_TRUE(TraceLines().empty());
}

TEST_F(Emulation, TraceHasOneLinePerRequest)
{
  int video = open(kVideo, O_RDWR);
  int64_t value = 0;
  int error = 0;
  Status(video, value, error);
  close(video);
  int capture = open(kCapture, O_RDONLY);
  ioctl(capture, kWidth, 160UL);
  ioctl(capture, kHeight, 161UL);
  std::vector<unsigned char> frame(kSimFrameBytes);
  EXPECT_EQ(pread(capture, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  EXPECT_EQ(pread(capture, frame.data(), frame.size(), 3), -1);
  close(capture);
  // The video device was closed before the capture device was opened, so both may have had the
  // same number and the two strings can be equal.
  std::string v = std::to_string(video);
  std::string c = std::to_string(capture);
  // The whole list is compared, so an extra, missing or reordered line fails. A status request
  // that succeeds shows the value it stored, a size request the argument it was given.
  EXPECT_EQ(TraceLines(), (std::vector<std::string>{
                            "open /dev/amvideo fd=" + v + " mode=rdwr",
                            "ioctl fd=" + v + " 0x80085348 -> 0 value=0",
                            "close fd=" + v,
                            "open /dev/amvideocap0 fd=" + c + " mode=rdonly",
                            "ioctl fd=" + c + " 0x40045602 arg=160 -> 0",
                            "ioctl fd=" + c + " 0x40045603 arg=161 -> -1 errno=22",
                            "pread fd=" + c + " n=76800 off=0 -> 76800",
                            "pread fd=" + c + " n=76800 off=3 -> -1 errno=22",
                            "close fd=" + c,
                          }));
}

TEST_F(Emulation, BadControlLinesWarnOncePerChange)
{
  std::string warnings = CaptureStderr([] {
    WriteControl("video=0\nspeed=9\n");
    // Three opens follow one change of the control file; a warning tied to requests instead of
    // changes would appear three times.
    for (int i = 0; i < 3; i++)
      close(open(kVideo, O_RDWR));
  });
  EXPECT_EQ(warnings, "amlsim: " + amlsimtest::ControlPath() + ":2: unknown key \"speed\"\n");
  int fd = open(kVideo, O_RDWR);
  int64_t value = 0;
  int error = 0;
  Status(fd, value, error);
  EXPECT_EQ(value, 1);  // the good line still applies
  close(fd);
}

TEST_F(Emulation, FilePatternPlaysTheFileFrames)
{
  std::string path = amlsimtest::ScratchPath("frames.bgr");
  {
    std::ofstream file(path, std::ios::binary);
    std::string first(kSimFrameBytes, '\x11');
    std::string second(kSimFrameBytes, '\x22');
    file << first << second;
  }
  WriteControl("pattern=file:" + path + "\n");
  int fd = open(kCapture, O_RDWR);
  std::vector<unsigned char> frame(kSimFrameBytes, 0);
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  // Which of the two frames is due depends on when the read comes, so either is accepted. The
  // equal first and last bytes then rule out a read that straddles both.
  EXPECT_TRUE(frame[0] == 0x11 || frame[0] == 0x22);
  EXPECT_EQ(frame[kSimFrameBytes - 1], frame[0]);  // one whole frame of the file

  std::string warnings = CaptureStderr([&] {
    WriteControl("pattern=file:" + path + ".missing\n");
    // An unreadable pattern file does not make the read fail: a full frame of bars arrives, and
    // the warning is the only sign of the problem.
    EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  });
  EXPECT_EQ(warnings, "amlsim: pattern file " + path + ".missing cannot be read; showing bars\n");
  EXPECT_EQ(frame[0], 255);  // bars
  close(fd);
}

// Run only as the child of StartValuesComeFromTheEnvironment.
TEST(EmulationEnvironment, Child)
{
  if (getenv("AMLSIM_TEST_CHILD") == nullptr)
    GTEST_SKIP() << "runs as a child of StartValuesComeFromTheEnvironment";
  // AMLSIM_TEST_DIR points this process at the child directory, so this must yield the same path
  // the parent put in AMLSIM_CAPTURE_PATH.
  std::string capture = amlsimtest::ScratchPath("cap");
  // With another capture path set, the default one is no longer emulated and goes to the system.
  EXPECT_EQ(open(kCapture, O_RDWR), -1);
  int fd = open(capture.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ioctl(fd, kWidth, 160UL), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  fd = open(kVideo, O_RDWR);
  int32_t value = 0;
  // Taken after the open and before the two requests, so of the video device's lines only those
  // two must fall between `before` and `after`.
  struct timespec before;
  clock_gettime(CLOCK_MONOTONIC, &before);
  EXPECT_EQ(ioctl(fd, kStatus, &value), -1);  // AMLSIM_DRIVER=4.9
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ioctl(fd, kStatusInt, &value), 0);
  EXPECT_EQ(value, 1);
  struct timespec after;
  clock_gettime(CLOCK_MONOTONIC, &after);
  close(fd);
  // AMLSIM_TRACE_TIME=1: every line ends with the monotonic time it was written.
  std::vector<std::string> lines = TraceLines();
  // Indexes 0 to 2 belong to the capture device, 3 is the video open, 4 and 5 are its requests and
  // 6 its close. The failed open of the default capture path was not emulated and left no line.
  ASSERT_EQ(lines.size(), 7u);  // the capture device's open, ioctl, close; then the video device's
  std::string v = std::to_string(fd);
  EXPECT_EQ(lines[4].substr(0, lines[4].find(" t=")),
            "ioctl fd=" + v + " 0x80085348 arg=" + std::to_string(reinterpret_cast<unsigned long>(&value)) +
              " -> -1 errno=22");
  EXPECT_EQ(lines[5].substr(0, lines[5].find(" t=")), "ioctl fd=" + v + " 0x80045348 -> 0 value=1");
  // A microsecond of slack on either side allows for rounding in the printed time.
  double first = before.tv_sec + before.tv_nsec / 1e9 - 1e-6;
  double last = after.tv_sec + after.tv_nsec / 1e9 + 1e-6;
  for (size_t i = 4; i < 6; i++)
  {
    double time = std::stod(lines[i].substr(lines[i].find(" t=") + 3));
    EXPECT_GE(time, first) << lines[i];
    EXPECT_LE(time, last) << lines[i];
  }
}

TEST(EmulationEnvironment, StartValuesComeFromTheEnvironment)
{
  // Keeps the child from starting a child of its own if it is ever run without the filter.
  if (getenv("AMLSIM_TEST_CHILD") != nullptr)
    GTEST_SKIP();
  std::string directory = amlsimtest::ScratchPath("child");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    // Without this variable the child would skip its test and still exit with 0, and the parent
    // would pass without having checked anything.
    setenv("AMLSIM_TEST_CHILD", "1", 1);
    setenv("AMLSIM_TEST_DIR", directory.c_str(), 1);
    setenv("AMLSIM_CONTROL", (directory + "/control").c_str(), 1);
    setenv("AMLSIM_TRACE", (directory + "/trace").c_str(), 1);
    setenv("AMLSIM_CAPTURE_PATH", (directory + "/cap").c_str(), 1);
    setenv("AMLSIM_VIDEO", "0", 1);
    setenv("AMLSIM_WIDTH_FAIL", "-1,EIO", 1);
    setenv("AMLSIM_DRIVER", "4.9", 1);
    setenv("AMLSIM_TRACE_TIME", "1", 1);
    // The emulation reads its start values once, so setting them in a running process would come
    // too late. execl starts this same program afresh with the environment set above. The filter
    // must keep matching the name of the Child test.
    execl("/proc/self/exe", "amlsim_test", "--gtest_filter=EmulationEnvironment.Child", nullptr);
    // Reached only if execl fails. _exit ends the forked copy without running the parent's exit
    // handlers, and 127 makes the parent's last check fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace
{

using amlsimtest::TraceLines;

// One kernel generation as the emulation models it.
struct CGenerationCase
{
  // Doubles as the value of generation= and, after CaseName, as the suffix of the test names.
  const char* m_name;
  unsigned long m_status;  // the status request it knows
  int m_maxwidth;          // the size clamp
  int m_maxheight;
  // The wait grows with the hz= setting: hz=30 gives 10 * 30 = 300 ms.
  bool m_waits;  // no frame: waits 10 * HZ ms before EAGAIN
  bool m_late;   // a read returns the previous blit
  bool m_cma;    // a buffer per open, the global one freed by a close
};

// A row added here runs through every Generation test. 4.9 is the row that is late without CMA,
// which keeps the effects of those two flags apart.
const CGenerationCase kGenerations[] = {
  {"3.14", kStatus, 1920, 1080, true, false, false},
  {"4.9", kStatusInt, 3840, 2160, true, true, false},
  {"coreelec-4.9", kStatusInt, 3840, 2160, false, true, true},
  {"coreelec-5.15", kStatusInt, 3840, 2160, false, true, true},
};

// googletest finds this by argument type, so it must stay in the namespace of CGenerationCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const CGenerationCase& generation, std::ostream* out)
{
  *out << generation.m_name;
}

// Test names may hold only letters, digits and underscores, so "coreelec-4.9" becomes
// "coreelec_4_9". The results must stay distinct between rows.
std::string CaseName(const ::testing::TestParamInfo<CGenerationCase>& info)
{
  std::string name = info.param.m_name;
  for (char& c : name)
    if (c == '.' || c == '-')
      c = '_';
  return name;
}

class Generation : public Emulation, public ::testing::WithParamInterface<CGenerationCase>
{
protected:
  // Writes the generation line ahead of the test's own settings. A test that called WriteControl
  // directly would drop the generation and fall back to the plain device rules.
  void Control(const std::string& extra)
  {
    WriteControl(std::string("generation=") + GetParam().m_name + "\n" + extra);
  }

  // Uses EXPECT checks because ASSERT returns without a value and cannot be used in a function
  // that returns one; a failure is recorded and the descriptor is returned anyway.
  int OpenCapture()
  {
    int fd = open(kCapture, O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, kWidth, 160UL), 0);
    EXPECT_EQ(ioctl(fd, kHeight, 160UL), 0);
    return fd;
  }

  // The first pixel (red, green, blue) of one frame read.
  std::string FirstPixel(int fd)
  {
    std::vector<unsigned char> frame(kSimFrameBytes, 0xAB);
    EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
    // Memory order is blue, green, red; the string turns it round to match the order of the
    // pattern setting.
    return std::to_string(frame[2]) + "," + std::to_string(frame[1]) + "," + std::to_string(frame[0]);
  }
};

INSTANTIATE_TEST_SUITE_P(Kernel, Generation, ::testing::ValuesIn(kGenerations), CaseName);

TEST_P(Generation, StatusIsTwoUntilTheFirstFrameThenFollowsTheVideoAsAU32)
{
  Control("video=0\n");
  int video = open(kVideo, O_RDWR);
  ASSERT_GE(video, 0);
  unsigned long other = GetParam().m_status == kStatus ? kStatusInt : kStatus;
  // The order of the steps matters. The same video=0 gives 2 at first and 1 later, because showing
  // a frame once ends the initial state for good.
  const struct
  {
    const char* m_video;
    int64_t m_value;
  } steps[] = {{"video=0\n", 2}, {"video=1\n", 0}, {"video=0\n", 1}, {"video=1\n", 0}};
  for (const auto& step : steps)
  {
    Control(step.m_video);
    int64_t value = 0;
    int error = 0;
    // Only four bytes are written even by 3.14, although its request number announces eight: the
    // first step leaves 0xFFFFFFFF00000002.
    EXPECT_EQ(Status(video, GetParam().m_status, value, error), 0);
    // A u32, the upper four bytes of the storage untouched.
    EXPECT_EQ(static_cast<uint64_t>(value), 0xFFFFFFFF00000000ULL | static_cast<uint64_t>(step.m_value))
      << step.m_video;
    EXPECT_EQ(Status(video, other, value, error), -1);
    EXPECT_EQ(error, EINVAL);
  }
  close(video);
}

TEST_P(Generation, SizeRequestsTakeAnyValueAndClampIt)
{
  Control("video=1\npattern=solid:1,2,3\n");
  int fd = open(kCapture, O_RDWR);
  ASSERT_GE(fd, 0);
  // Larger than the biggest clamped picture, 3840 * 2160 * 3 bytes, so the count asked for never
  // limits a read and the result shows the size in use.
  std::vector<unsigned char> frame(3840 * 2160 * 3 + 10);
  // Width and height are clamped separately. 5000 by 90 becomes 1920 * 90 * 3 = 518400 bytes on
  // 3.14 and 3840 * 90 * 3 = 1036800 on the others. The -5 reaches ioctl as a huge unsigned value
  // and must be taken as negative.
  const struct
  {
    long m_width;
    long m_height;
    size_t m_bytes;
  } sizes[] = {
    {160, 160, kSimFrameBytes},
    {0, -5, 1920 * 1080 * 3},  // the source's size
    {5000, 90, static_cast<size_t>(GetParam().m_maxwidth) * 90 * 3},
    {100, 5000, static_cast<size_t>(100) * GetParam().m_maxheight * 3},
  };
  for (const auto& size : sizes)
  {
    EXPECT_EQ(ioctl(fd, kWidth, static_cast<unsigned long>(size.m_width)), 0);
    EXPECT_EQ(ioctl(fd, kHeight, static_cast<unsigned long>(size.m_height)), 0);
    EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(size.m_bytes)) << size.m_width;
  }
  errno = 0;
  EXPECT_EQ(ioctl(fd, 0x40045604UL, 0UL), -1);  // an unknown capture request
  // EPERM here, where the same request without a generation gives EINVAL.
  EXPECT_EQ(errno, EPERM);
  close(fd);
}

TEST_P(Generation, AReadReturnsItsOwnBlitOrThePreviousOne)
{
  Control("video=1\npattern=solid:255,255,255\n");
  int fd = OpenCapture();
  // The memory holds nothing yet after boot: black.
  EXPECT_EQ(FirstPixel(fd), GetParam().m_late ? "0,0,0" : "255,255,255");
  EXPECT_EQ(FirstPixel(fd), "255,255,255");
  Control("video=1\npattern=solid:128,128,128\n");
  EXPECT_EQ(FirstPixel(fd), GetParam().m_late ? "255,255,255" : "128,128,128");
  EXPECT_EQ(FirstPixel(fd), "128,128,128");
  close(fd);
  // A new open's buffer holds what the memory held: the last blit. The
  // picture goes through the video's colour path.
  Control("video=1\npattern=solid:255,0,0\n");
  fd = OpenCapture();
  // The grey levels above come back unchanged, but pure red returns as 233,0,2.
  EXPECT_EQ(FirstPixel(fd), GetParam().m_late ? "128,128,128" : "233,0,2");
  EXPECT_EQ(FirstPixel(fd), "233,0,2");
  // Counts the reads that delivered the new red: just the second on late generations, both on
  // 3.14.
  EXPECT_EQ(CountTrace("pread fd=" + std::to_string(fd) + " n=76800 off=0 -> 76800 pixel=233,0,2"),
            GetParam().m_late ? 1 : 2);
  close(fd);
}

TEST_P(Generation, APausedVideoGivesTheSameFrame)
{
  Control("video=1\npattern=bars\nframe=paused\n");
  int fd = OpenCapture();
  std::vector<unsigned char> first(kSimFrameBytes);
  std::vector<unsigned char> later(kSimFrameBytes);
  ASSERT_EQ(pread(fd, first.data(), first.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  // Reads into the same buffer again on purpose: on late generations the first read delivers what
  // was there before the paused picture.
  ASSERT_EQ(pread(fd, first.data(), first.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  struct timespec pause = {0, 120000000};  // the bars move 2 columns in that time
  nanosleep(&pause, nullptr);
  ASSERT_EQ(pread(fd, later.data(), later.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  EXPECT_EQ(first, later);
  close(fd);
}

// The type a signal handler may write while the interrupted code reads it.
volatile sig_atomic_t g_alarms = 0;
void OnAlarm(int)
{
  g_alarms = g_alarms + 1;
}

TEST_P(Generation, NoFrameWaitsUninterruptiblyOrFailsAtOnce)
{
  Control("video=1\n");
  int fd = OpenCapture();
  FirstPixel(fd);
  Control("video=1\nframe=none\nhz=30\n");  // a wait of 300 ms
  struct sigaction action = {};
  action.sa_handler = OnAlarm;
  struct sigaction old = {};
  sigaction(SIGALRM, &action, &old);
  g_alarms = 0;
  // Fires once, after 50 ms, well inside the 300 ms wait. A wait that signals could interrupt
  // would end there with EINTR.
  struct itimerval timer = {{0, 0}, {0, 50000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::vector<unsigned char> frame(kSimFrameBytes);
  errno = 0;
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), -1);
  // Kept before clock_gettime and the checks can change it.
  int error = errno;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  EXPECT_EQ(error, EAGAIN);  // not EINTR: the signal waited
  if (GetParam().m_waits)
  {
    EXPECT_GE(ms, 295.0);
    EXPECT_EQ(g_alarms, 1);  // delivered when the read returned
  }
  else
    EXPECT_LT(ms, 40.0);
  // Generations that fail at once get here before the alarm is due. It has to arrive while OnAlarm
  // is still installed, since the default action of SIGALRM ends the process. nanosleep returns
  // non-zero only when interrupted, so the loop ends after one full rest at the latest.
  struct timespec rest = {0, 100000000};
  while (g_alarms == 0 && nanosleep(&rest, &rest) != 0)
  {
  }
  sigaction(SIGALRM, &old, nullptr);
  // Frames again once one is shown.
  Control("video=1\n");
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  close(fd);
}

TEST_P(Generation, SeventeenOpensThenEmfile)
{
  Control("video=1\n");
  std::vector<int> fds;
  // The limit of 17 belongs to the generation and is reached well before the emulator's own 32
  // descriptors run out.
  for (int i = 0; i < 17; i++)
  {
    fds.push_back(open(kCapture, O_RDWR));
    EXPECT_GE(fds.back(), 0) << i;
  }
  errno = 0;
  EXPECT_EQ(open(kCapture, O_RDWR), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(CountTrace("open /dev/amvideocap0 fd=" + std::to_string(fds.back()) + " mode=rdwr opens=17 "), 1);
  for (int fd : fds)
    close(fd);
  // Closing has to give the opens back to the count, or the device would stay full.
  int again = open(kCapture, O_RDWR);
  EXPECT_GE(again, 0);
  close(again);
}

TEST_P(Generation, AScreenshotOpenerSharesOrFreesTheBuffer)
{
  Control("video=1\npattern=corner\n");
  int fd = OpenCapture();
  std::vector<unsigned char> before(kSimFrameBytes);
  std::vector<unsigned char> frame(kSimFrameBytes);
  ASSERT_EQ(pread(fd, before.data(), before.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  // The picture (late generations: the blit before).
  ASSERT_EQ(pread(fd, before.data(), before.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  Control("video=1\npattern=corner\nscreenshot=1\n");  // seen at the next request
  ASSERT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  // The screenshot counts as an opener like any other, so with the test's own descriptor there are
  // two.
  EXPECT_EQ(CountTrace("screenshot open opens=2 buffer="), 1);
  // Late generations return the screenshot's blit: the first rows of a
  // 1920-wide picture, not the 160 by 160 one.
  EXPECT_EQ(frame == before, !GetParam().m_late);
  Control("video=1\npattern=corner\nscreenshot=0\n");
  ASSERT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  // With CMA the test's open took buffer 1 and the screenshot buffer 2, which is the one freed.
  // Without CMA both share a buffer and nothing is freed, traced as -1.
  EXPECT_EQ(CountTrace(GetParam().m_cma ? "screenshot close freed=2" : "screenshot close freed=-1"), 1);
  // The read before this one only made the emulation notice the close; the comparison uses a read
  // made wholly after it.
  ASSERT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  // With CMA the close freed the buffer all reads went through: garbage from
  // then on. Without, the opener's own picture again.
  EXPECT_EQ(frame == before, !GetParam().m_cma);
  close(fd);
}

TEST_P(Generation, PlainReadsTakeTheRestOfTheLastCapture)
{
  Control("video=1\npattern=solid:1,2,3\n");
  int fd = OpenCapture();
  std::vector<unsigned char> frame(kSimFrameBytes);
  // The first plain read captures a frame of 76800 bytes and takes 70000; the next gets the
  // remaining 6800, and then 0 marks the end. pread takes its own offset, so 76000 yields the last
  // 800 bytes.
  EXPECT_EQ(read(fd, frame.data(), 70000), 70000);
  EXPECT_EQ(read(fd, frame.data(), frame.size()), 6800);
  EXPECT_EQ(read(fd, frame.data(), frame.size()), 0);
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 76000), 800);
  EXPECT_EQ(CountTrace("read fd=" + std::to_string(fd) + " n=76800 off=76800 -> 0"), 1);
  close(fd);
}

// This setting removes the capture device only; the video device must still open.
TEST(GenerationNone, HasNoCaptureDevice)
{
  WriteControl("generation=none\nvideo=1\n");
  errno = 0;
  EXPECT_EQ(open(kCapture, O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  int video = open(kVideo, O_RDWR);
  EXPECT_GE(video, 0);
  close(video);
}

}  // namespace

namespace
{

// The nanosecond part may be negative and still adds up: from 2.9 s to 3.1 s is 1000 - 800 = 200
// ms.
double MsSince(const struct timespec& start)
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1e3 + (now.tv_nsec - start.tv_nsec) / 1e6;
}

TEST_F(Emulation, AStallBlocksTheNextReadOnce)
{
  int fd = open(kCapture, O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> frame(kSimFrameBytes);
  // Written once for both reads: the stall is used up by the first, so the second must return
  // promptly although the setting is still in the file.
  WriteControl("read=stall:150\n");
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  EXPECT_GE(MsSince(start), 149.0);
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(pread(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(kSimFrameBytes));
  EXPECT_LT(MsSince(start), 100.0);
  EXPECT_EQ(CountTrace("wait fd=" + std::to_string(fd) + " ms=150"), 1);
  close(fd);
}

}  // namespace
