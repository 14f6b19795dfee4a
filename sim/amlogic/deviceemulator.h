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
// All methods are safe to call from several threads; they block signals while
// they hold the lock, so a signal handler that calls them cannot deadlock.

#include "sim/amlogic/controlfile.h"
#include "sim/amlogic/framesource.h"
#include "sim/amlogic/settings.h"
#include "sim/amlogic/systemcalls.h"
#include "sim/amlogic/trace.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <climits>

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
  };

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
};

}  // namespace amlsim
