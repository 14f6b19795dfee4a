#pragma once
// The emulated Amlogic video output device "/dev/amvideo" and video capture
// device (default "/dev/amvideocap0"). Each open of one of them reserves a real
// descriptor (an open "/dev/null") and maps its number to the device, so its
// descriptors never collide with the program's real ones; close releases both.
//
// Requests (anything else, or a request on the other device: -1, EINVAL):
//   /dev/amvideo  video status, argument a pointer: the status is 0 when
//                 video is shown and 1 when it is not. Which request number
//                 the driver knows depends on its generation (driver=):
//                 3.14 knows only 0x80085348 and writes 8 bytes, 4.9 and
//                 later know only 0x80045348 and write 4 bytes; the other
//                 number fails with EINVAL, as any unknown request does
//   capture       ioctl 0x40045602 (width) and 0x40045603 (height), argument
//                 the value 160 itself; another value: -1, EINVAL
//   capture       pread at offset 0: the first min(count, 76800) bytes of the
//                 current frame (a short read setting may deliver fewer);
//                 another offset: -1, EINVAL
//
// With a real kernel generation set (generation=, see README.md) the
// requests behave as that kernel's drivers do instead: size requests take any
// value, frames may wait for the video or come one blit late, buffers are
// shared or allocated per open, and plain reads are emulated as well.
//
// All methods are safe to call from several threads; they block signals while
// they hold the lock, so a signal handler that calls them cannot deadlock.

#include "sim/amlogic/controlfile.h"
#include "sim/amlogic/framesource.h"
#include "sim/amlogic/generation.h"
#include "sim/amlogic/settings.h"
#include "sim/amlogic/systemcalls.h"
#include "sim/amlogic/trace.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace amlsim
{

constexpr unsigned long kSimVideoStatusRequest = 0x80085348UL;     // 3.14 drivers, 8 bytes
constexpr unsigned long kSimVideoStatusRequestInt = 0x80045348UL;  // 4.9 and later, 4 bytes
constexpr unsigned long kSimFrameWidthRequest = 0x40045602UL;
constexpr unsigned long kSimFrameHeightRequest = 0x40045603UL;
constexpr const char* kVideoDevicePath = "/dev/amvideo";
constexpr const char* kDefaultCapturePath = "/dev/amvideocap0";
constexpr int kMaxEmulatedDescriptors = 32;

class CDeviceEmulator
{
public:
  CDeviceEmulator();

  // Takes the C library's entry points and reads the environment:
  // AMLSIM_CAPTURE_PATH, AMLSIM_CONTROL, AMLSIM_TRACE, AMLSIM_TRACE_TIME and
  // the AMLSIM_<KEY> start values. Called once, before any other method.
  void Init(const CSystemCalls& calls);

  // True when `path` names one of the two emulated device nodes.
  bool Handles(const char* path) const;

  // Opens an emulated device node (Handles(path) is true). Returns the
  // descriptor, or -1 with errno: ENOENT when the device is set missing,
  // EMFILE when all emulated descriptors are in use, or the error of the
  // reserving open.
  int Open(const char* path, int flags);

  // True when `fd` is an open emulated descriptor. Lock-free.
  bool Owns(int fd) const;

  // The requests on an emulated descriptor. Each returns false, having done
  // nothing, when `fd` is not one; otherwise it stores the result in
  // `result` (-1 with errno on failure) and returns true.
  bool Ioctl(int fd, unsigned long request, unsigned long argument, int& result);
  bool Pread(int fd, void* buffer, size_t count, off_t offset, ssize_t& result);
  // A plain read: emulated only with a real kernel generation set; false
  // (nothing done) otherwise, so that it reads the reserved /dev/null.
  bool Read(int fd, void* buffer, size_t count, ssize_t& result);
  bool Close(int fd, int& result);

private:
  enum class EDevice
  {
    Video,
    Capture
  };

  struct CSlot
  {
    std::atomic<int> m_fd{-1};
    EDevice m_device = EDevice::Video;
    bool m_counted = false;  // a capture open counted by a real generation
    int m_width = 0;         // the size requests' values, as given
    int m_height = 0;
    off_t m_position = 0;    // the file position plain reads move
    size_t m_lastbytes = 0;  // the size of the last capture
  };

  // What a capture buffer holds: nothing yet (zeros) or the blit of the
  // picture as it was at m_seconds, at m_width by m_height.
  struct CBlit
  {
    bool m_picture = false;
    EPattern m_pattern = EPattern::Bars;
    unsigned char m_solid[3] = {0, 0, 0};
    EMatrix m_matrix = EMatrix::Bt709;
    double m_seconds = 0.0;
    int m_width = kSimFrameWidth;
    int m_height = kSimFrameHeight;
  };

  // A capture buffer: with CMA one is allocated per open (index 1 on), the
  // global address names the one every read goes through, and a close
  // frees that one; without CMA every opener shares index 0. A freed buffer
  // keeps its content for the next allocation but reads through it deliver
  // garbage (the memory belongs to someone else).
  struct CBuffer
  {
    bool m_used = false;
    bool m_freed = false;
    CBlit m_content;
  };
  static constexpr int kBuffers = 64;

  // Holds the mutex with all signals blocked.
  class CLock
  {
  public:
    explicit CLock(pthread_mutex_t& mutex);
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

  private:
    pthread_mutex_t& m_mutex;
    sigset_t m_oldmask;
  };

  static void Warn(void* context, const char* line);
  CSlot* Find(int fd);
  CSlot* FreeSlot();
  double Seconds() const;
  void Refresh();
  void SettingsChanged(const CSettings& previous);
  void LoadPatternFile();
  long long StatusValue() const;
  int VideoIoctl(int fd, unsigned long request, unsigned long argument);
  int CaptureIoctl(int fd, unsigned long request, unsigned long argument);
  ssize_t CapturePread(void* buffer, size_t count, off_t offset);
  CGeneration Generation() const { return GenerationOf(m_settings.m_generation); }
  bool ShownNow() const;
  bool FrameDisplayed() const { return m_shown && m_settings.m_frame != EFrame::None; }
  double PictureSeconds() const;
  int OpenBuffer();
  int FreeBuffer();
  CBuffer* ReadBuffer();
  CBlit NewBlit(int width, int height) const;
  void Render(const CBuffer& buffer, size_t offset, unsigned char* out, size_t count);
  bool WaitForFrame(int fd, const CGeneration& generation);
  void Block(long microseconds);
  ssize_t GenerationRead(const char* call, int fd, CSlot& slot, void* buffer, size_t count, off_t offset);
  void ScreenshotChanged(const CSettings& previous);

  CSystemCalls m_calls;
  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
  char m_capturepath[PATH_MAX] = {0};
  CSettings m_base;
  CSettings m_settings;
  CControlFile m_control;
  CTrace m_trace;
  double m_start = 0.0;
  double m_cyclestart = 0.0;
  CSlot m_slots[kMaxEmulatedDescriptors];
  int m_patternfd = -1;
  long m_patternframes = 0;
  unsigned char m_frame[kSimFrameBytes];
  bool m_shown = false;     // a frame has been shown since boot (status no longer 2)
  double m_pausedat = 0.0;  // the picture time frame=paused holds
  int m_captureopens = 0;   // open capture files, the screenshot's included
  int m_global = 0;         // the buffer every read goes through
  bool m_screenshotopen = false;
  bool m_stallpending = false;  // read=stall: the next capture read blocks
  uint32_t m_noise = 1;         // garbage of reads through freed memory
  CBuffer m_buffers[kBuffers];
};

}  // namespace amlsim
