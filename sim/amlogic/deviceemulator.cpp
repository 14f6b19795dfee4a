/*
 * Plays the video and the capture device for a program. Open hands out a descriptor of /dev/null
 * and records it in a slot; Ioctl, Pread and Close find that slot again, and return false for a
 * descriptor that has none. These four hold the lock throughout, and all but Close look at the
 * control file before they answer. Init must run first, since it supplies the system calls and the
 * base settings.
 */
#include "sim/amlogic/deviceemulator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace amlsim
{
namespace
{

// The access mode is a field of values, not single flags (O_RDONLY is 0 on Linux), so it is masked
// and compared as a whole.
const char* AccessMode(int flags)
{
  switch (flags & O_ACCMODE)
  {
    case O_RDONLY:
      return "rdonly";
    case O_WRONLY:
      return "wronly";
    case O_RDWR:
      return "rdwr";
    default:
      return "bad";
  }
}

const char* Environment(const char* name)
{
  return getenv(name);
}

}  // namespace

// Signals are blocked before the mutex is taken: a handler that interrupted the holder and used an
// emulated device could wait forever for a mutex its own thread holds.
CDeviceEmulator::CLock::CLock(pthread_mutex_t& mutex) : m_mutex(mutex)
{
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &m_oldmask);
  pthread_mutex_lock(&m_mutex);
}

// The reverse order matters: with the mask restored first, a pending signal's handler could run
// while the mutex is still held.
CDeviceEmulator::CLock::~CLock()
{
  pthread_mutex_unlock(&m_mutex);
  pthread_sigmask(SIG_SETMASK, &m_oldmask, nullptr);
}

CDeviceEmulator::CDeviceEmulator() = default;

void CDeviceEmulator::Warn(void*, const char* line)
{
  char message[600];
  int length = snprintf(message, sizeof(message), "amlsim: %s\n", line);
  if (length < 0)
    return;
  if (length >= static_cast<int>(sizeof(message)))
  {
    // snprintf returns the length the whole text needs, so 600 or more means it was cut. The line
    // break then takes the place of the NUL.
    length = static_cast<int>(sizeof(message));
    message[length - 1] = '\n';
  }
  ssize_t written = write(2, message, static_cast<size_t>(length));
  (void)written;
}

void CDeviceEmulator::Init(const CSystemCalls& calls)
{
  m_calls = calls;
  const char* capture = getenv("AMLSIM_CAPTURE_PATH");
  if (capture == nullptr || capture[0] == '\0' || strlen(capture) >= sizeof(m_capturepath))
    capture = kDefaultCapturePath;
  strcpy(m_capturepath, capture);
  m_control.SetPath(getenv("AMLSIM_CONTROL"));
  m_trace.SetPath(getenv("AMLSIM_TRACE"));
  const char* times = getenv("AMLSIM_TRACE_TIME");
  m_trace.SetTimes(times != nullptr && strcmp(times, "1") == 0);
  ApplyEnvironment(Environment, m_base, Warn, nullptr);
  m_start = Seconds();
  // Passing default settings as the previous ones makes SettingsChanged start the cycle clock and
  // load the pattern file when the environment asks for them.
  CSettings defaults;
  m_settings = m_base;
  SettingsChanged(defaults);
}

// The monotonic clock does not jump when the system time is set; only differences of its values
// are used.
double CDeviceEmulator::Seconds() const
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool CDeviceEmulator::Handles(const char* path) const
{
  return path != nullptr && (strcmp(path, kVideoDevicePath) == 0 || strcmp(path, m_capturepath) == 0);
}

// Runs without the lock, so the answer can be outdated when the caller acts on it; Ioctl, Pread
// and Close look again under the lock.
bool CDeviceEmulator::Owns(int fd) const
{
  if (fd < 0)
    return false;
  for (const CSlot& slot : m_slots)
  {
    if (slot.m_fd.load(std::memory_order_acquire) == fd)
      return true;
  }
  return false;
}

CDeviceEmulator::CSlot* CDeviceEmulator::Find(int fd)
{
  // Free slots hold -1, so without this test a descriptor of -1 would match one of them.
  if (fd < 0)
    return nullptr;
  for (CSlot& slot : m_slots)
  {
    if (slot.m_fd.load(std::memory_order_acquire) == fd)
      return &slot;
  }
  return nullptr;
}

CDeviceEmulator::CSlot* CDeviceEmulator::FreeSlot()
{
  for (CSlot& slot : m_slots)
  {
    if (slot.m_fd.load(std::memory_order_acquire) == -1)
      return &slot;
  }
  return nullptr;
}

void CDeviceEmulator::Refresh()
{
  // Looking at the control file can set errno, for instance when it is absent, and the program
  // must not see that.
  int saved = errno;
  CSettings previous = m_settings;
  if (m_control.Refresh(m_calls, m_base, m_settings, Warn, nullptr))
    SettingsChanged(previous);
  errno = saved;
}

void CDeviceEmulator::SettingsChanged(const CSettings& previous)
{
  // The cycle restarts only when it is switched on or its times change, so another edit of the
  // control file does not shift its phase.
  if (m_settings.m_video == EVideo::Cycle &&
      (previous.m_video != EVideo::Cycle || previous.m_cycleon != m_settings.m_cycleon ||
       previous.m_cycleoff != m_settings.m_cycleoff))
    m_cyclestart = Seconds();
  // The pattern file is loaded again after every change, as the rebuilt settings no longer hold an
  // earlier fallback to bars.
  if (m_patternfd >= 0)
  {
    m_calls.m_close(m_patternfd);
    m_patternfd = -1;
    m_patternframes = 0;
  }
  if (m_settings.m_pattern == EPattern::File)
    LoadPatternFile();
}

void CDeviceEmulator::LoadPatternFile()
{
  char message[PATH_MAX + 80];
  int fd = m_calls.m_open(m_settings.m_file, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0)
  {
    snprintf(message, sizeof(message), "pattern file %s cannot be read; showing bars", m_settings.m_file);
  }
  else if (status.st_size < static_cast<off_t>(kSimFrameBytes))
  {
    snprintf(message, sizeof(message), "pattern file %s holds no whole frame of 76800 bytes; showing bars",
             m_settings.m_file);
  }
  else
  {
    m_patternfd = fd;
    // Only whole frames count: 200000 bytes give 200000 / 76800 = 2 frames, and the last 46400
    // bytes are not used.
    m_patternframes = static_cast<long>(status.st_size / static_cast<off_t>(kSimFrameBytes));
    return;
  }
  if (fd >= 0)
    m_calls.m_close(fd);
  Warn(nullptr, message);
  m_settings.m_pattern = EPattern::Bars;
}

int CDeviceEmulator::Open(const char* path, int flags)
{
  CLock lock(m_mutex);
  Refresh();
  // Expects a path that Handles accepts: anything but the video path is taken for the capture
  // device.
  EDevice device = strcmp(path, kVideoDevicePath) == 0 ? EDevice::Video : EDevice::Capture;
  bool present = device == EDevice::Video ? m_settings.m_amvideopresent : m_settings.m_capturepresent;
  int error = 0;
  int fd = -1;
  if (!present)
    error = ENOENT;
  else
  {
    // A real descriptor keeps its number from being given to another file of the process while it
    // is open. Of the caller's flags, only O_CLOEXEC is passed on.
    fd = m_calls.m_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0)
      error = errno;
  }
  if (fd >= 0)
  {
    CSlot* slot = FreeSlot();
    if (slot == nullptr)
    {
      m_calls.m_close(fd);
      fd = -1;
      error = EMFILE;
    }
    else
    {
      // The device is written before the release store, so whoever sees the descriptor in the slot
      // sees its device too.
      slot->m_device = device;
      slot->m_fd.store(fd, std::memory_order_release);
    }
  }
  if (fd >= 0)
    m_trace.Line(m_calls, "open %s fd=%d mode=%s", path, fd, AccessMode(flags));
  else
    m_trace.Line(m_calls, "open %s fd=-1 errno=%d mode=%s", path, error, AccessMode(flags));
  if (fd < 0)
    errno = error;
  return fd;
}

long long CDeviceEmulator::StatusValue() const
{
  switch (m_settings.m_video)
  {
    case EVideo::Shown:
      return 0;
    case EVideo::Hidden:
      return 1;
    case EVideo::Cycle:
    {
      // With 3 seconds on and 2 off, 7 seconds after the start give a phase of 2, below 3, so 0
      // (shown); 9 seconds give 4, so 1.
      double phase = std::fmod(Seconds() - m_cyclestart, m_settings.m_cycleon + m_settings.m_cycleoff);
      return phase < m_settings.m_cycleon ? 0 : 1;
    }
  }
  return 1;
}

int CDeviceEmulator::VideoIoctl(int fd, unsigned long request, unsigned long argument)
{
  bool wide = request == kSimVideoStatusRequest;
  bool known = m_settings.m_driver == EDriver::Kernel314 ? wide : request == kSimVideoStatusRequestInt;
  const CFailure& failure = m_settings.m_statusfail;
  // An injected failure hits both status request numbers, so that either can
  // be made to fail in any other way than an unknown request does.
  if (failure.m_active && (wide || request == kSimVideoStatusRequestInt))
  {
    m_trace.Line(m_calls, "ioctl fd=%d 0x%lx -> %d errno=%d", fd, request, failure.m_ret, failure.m_errno);
    errno = failure.m_errno;
    return failure.m_ret;
  }
  if (!known)
  {
    m_trace.Line(m_calls, "ioctl fd=%d 0x%lx arg=%lu -> -1 errno=%d", fd, request, argument, EINVAL);
    errno = EINVAL;
    return -1;
  }
  if (argument == 0)
  {
    m_trace.Line(m_calls, "ioctl fd=%d 0x%lx -> -1 errno=%d", fd, request, EFAULT);
    errno = EFAULT;
    return -1;
  }
  long long value = StatusValue();
  // The size written must follow the request: a long long stored into a caller's 32-bit integer
  // would overwrite what lies behind it.
  if (wide)
    memcpy(reinterpret_cast<void*>(argument), &value, sizeof(value));
  else
  {
    int32_t narrow = static_cast<int32_t>(value);
    memcpy(reinterpret_cast<void*>(argument), &narrow, sizeof(narrow));
  }
  m_trace.Line(m_calls, "ioctl fd=%d 0x%lx -> 0 value=%lld", fd, request, value);
  return 0;
}

int CDeviceEmulator::CaptureIoctl(int fd, unsigned long request, unsigned long argument)
{
  const CFailure* failure = nullptr;
  if (request == kSimFrameWidthRequest)
    failure = &m_settings.m_widthfail;
  else if (request == kSimFrameHeightRequest)
    failure = &m_settings.m_heightfail;
  int ret = 0;
  int error = 0;
  unsigned long expected = static_cast<unsigned long>(request == kSimFrameWidthRequest ? kSimFrameWidth
                                                                                       : kSimFrameHeight);
  // This comes before the injected failure, so an unknown request or a wrong size gets EINVAL even
  // while a failure is active. It also keeps a null failure from being read.
  if (failure == nullptr || argument != expected)
  {
    ret = -1;
    error = EINVAL;
  }
  else if (failure->m_active)
  {
    ret = failure->m_ret;
    error = failure->m_errno;
  }
  if (ret == 0)
    m_trace.Line(m_calls, "ioctl fd=%d 0x%lx arg=%lu -> 0", fd, request, argument);
  else
    m_trace.Line(m_calls, "ioctl fd=%d 0x%lx arg=%lu -> %d errno=%d", fd, request, argument, ret, error);
  if (error != 0)
    errno = error;
  return ret;
}

bool CDeviceEmulator::Ioctl(int fd, unsigned long request, unsigned long argument, int& result)
{
  CLock lock(m_mutex);
  CSlot* slot = Find(fd);
  if (slot == nullptr)
    return false;
  Refresh();
  if (slot->m_device == EDevice::Video)
    result = VideoIoctl(fd, request, argument);
  else
    result = CaptureIoctl(fd, request, argument);
  return true;
}

ssize_t CDeviceEmulator::CapturePread(void* buffer, size_t count, off_t offset)
{
  if (offset != 0)
  {
    errno = EINVAL;
    return -1;
  }
  if (m_settings.m_read == ERead::Fail)
  {
    errno = m_settings.m_readerrno;
    return -1;
  }
  // The smallest of count, frame size and short limit wins: a count of 100000 with a limit of 1000
  // becomes 76800, then 1000.
  size_t deliver = count < kSimFrameBytes ? count : kSimFrameBytes;
  if (m_settings.m_read == ERead::Short && m_settings.m_shortbytes < deliver)
    deliver = m_settings.m_shortbytes;
  // Tested before the buffer, so a read of no bytes succeeds even with a null buffer.
  if (deliver == 0)
    return 0;
  if (buffer == nullptr)
  {
    errno = EFAULT;
    return -1;
  }
  double seconds = Seconds() - m_start;
  // m_patternfd is open here, because LoadPatternFile changes the pattern to bars when it has no
  // usable file.
  if (m_settings.m_pattern == EPattern::File)
  {
    off_t at = static_cast<off_t>(FileFrameIndex(seconds, m_patternframes)) * static_cast<off_t>(kSimFrameBytes);
    return m_calls.m_pread(m_patternfd, buffer, deliver, at);
  }
  // The whole frame is drawn into m_frame first, as the caller's buffer may hold less.
  DrawPattern(m_settings.m_pattern, m_settings.m_solid, seconds, m_frame);
  memcpy(buffer, m_frame, deliver);
  return static_cast<ssize_t>(deliver);
}

bool CDeviceEmulator::Pread(int fd, void* buffer, size_t count, off_t offset, ssize_t& result)
{
  CLock lock(m_mutex);
  CSlot* slot = Find(fd);
  if (slot == nullptr)
    return false;
  Refresh();
  if (slot->m_device == EDevice::Video)
  {
    errno = EINVAL;
    result = -1;
  }
  else
    result = CapturePread(buffer, count, offset);
  if (result >= 0)
    m_trace.Line(m_calls, "pread fd=%d n=%zu off=%lld -> %zd", fd, count, static_cast<long long>(offset), result);
  else
    m_trace.Line(m_calls, "pread fd=%d n=%zu off=%lld -> -1 errno=%d", fd, count, static_cast<long long>(offset),
                 errno);
  return true;
}

bool CDeviceEmulator::Close(int fd, int& result)
{
  CLock lock(m_mutex);
  CSlot* slot = Find(fd);
  if (slot == nullptr)
    return false;
  // The slot is freed before the close: once closed, the number can go to another thread's file,
  // which the slot would then claim.
  slot->m_fd.store(-1, std::memory_order_release);
  result = m_calls.m_close(fd);
  // The program must see the errno of the close, not one left by the trace.
  int saved = errno;
  m_trace.Line(m_calls, "close fd=%d", fd);
  errno = saved;
  return true;
}

}  // namespace amlsim
