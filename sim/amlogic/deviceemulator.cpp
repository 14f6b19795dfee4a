/*
 * Emulates a video status device and a frame capture device inside the process, answering open,
 * ioctl, read and close as their drivers would. Open backs each emulated file with a real
 * descriptor and a slot; later calls find the slot by its number, and a false return means the
 * emulation does not answer the call. Open, Ioctl, Pread and Read take the lock and let Refresh
 * pick up control file changes before they act on the settings. Captures then take one of two
 * paths: GenerationRead models a real driver's shared buffers, while CapturePread serves one
 * fixed-size frame directly. Init must run first, since it fills the call table, the paths and the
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

const char* AccessMode(int flags)
{
  // O_ACCMODE masks two bits but only three of the four values are valid modes, so the fourth
  // reaches the default.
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
  // getenv returns a plain char*, so this wrapper supplies the const char* signature to pass as a
  // lookup function.
  return getenv(name);
}

}  // namespace

CDeviceEmulator::CLock::CLock(pthread_mutex_t& mutex) : m_mutex(mutex)
{
  // Signals are blocked before the mutex is taken: a handler that ran on this thread while it held
  // the mutex and used an emulated device would wait for itself forever.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &m_oldmask);
  pthread_mutex_lock(&m_mutex);
}

CDeviceEmulator::CLock::~CLock()
{
  // The reverse order of the constructor: a signal that was pending runs its handler as soon as
  // the mask is restored, and by then the mutex must be free.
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
  // snprintf returns the length the whole text would have had. A line needing 700 bytes leaves 599
  // characters and a NUL in the buffer, so the length becomes 600 and the NUL in the last byte is
  // replaced by the newline that was cut off.
  if (length >= static_cast<int>(sizeof(message)))
  {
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
  // The length must be below the array size, not equal to it, so that strcpy also has room for the
  // NUL. A path that is too long is replaced by the default rather than cut.
  if (capture == nullptr || capture[0] == '\0' || strlen(capture) >= sizeof(m_capturepath))
    capture = kDefaultCapturePath;
  strcpy(m_capturepath, capture);
  m_control.SetPath(getenv("AMLSIM_CONTROL"));
  m_trace.SetPath(getenv("AMLSIM_TRACE"));
  const char* times = getenv("AMLSIM_TRACE_TIME");
  m_trace.SetTimes(times != nullptr && strcmp(times, "1") == 0);
  ApplyEnvironment(Environment, m_base, Warn, nullptr);
  // The start time must be set before SettingsChanged, which subtracts it when the environment
  // already asks for a paused frame.
  m_start = Seconds();
  // Comparing with default settings makes everything the environment set count as a change, so a
  // pattern file is loaded and a stall or screenshot is armed before the first request.
  CSettings defaults;
  m_settings = m_base;
  SettingsChanged(defaults);
}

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

// Takes no lock, so it can be asked about descriptors that have nothing to do with the emulation
// without waiting for a blocked request. The acquire load pairs with the release stores in Open
// and Close.
bool CDeviceEmulator::Owns(int fd) const
{
  // Free slots hold -1, so without this test a caller's invalid descriptor -1 would match one.
  if (fd < 0)
    return false;
  for (const CSlot& slot : m_slots)
  {
    if (slot.m_fd.load(std::memory_order_acquire) == fd)
      return true;
  }
  return false;
}

// The caller must hold the lock to use the slot, and must look it up again after anything that
// lets go of the lock, such as Block.
CDeviceEmulator::CSlot* CDeviceEmulator::Find(int fd)
{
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
  // Looking at the control file may set errno, which must not leak into a request that succeeds.
  int saved = errno;
  // The control file overwrites m_settings in place, so the old values are copied first for
  // SettingsChanged to compare.
  CSettings previous = m_settings;
  if (m_control.Refresh(m_calls, m_base, m_settings, Warn, nullptr))
    SettingsChanged(previous);
  // Latches: once a frame has been shown it stays true through later hiding, until SettingsChanged
  // sees another generation. It is only sampled when a request arrives.
  if (!m_shown && ShownNow() && m_settings.m_frame != EFrame::None)
    m_shown = true;
  errno = saved;
}

void CDeviceEmulator::SettingsChanged(const CSettings& previous)
{
  // The cycle restarts only when it is switched on or its times change, so editing an unrelated
  // setting does not disturb its phase.
  if (m_settings.m_video == EVideo::Cycle &&
      (previous.m_video != EVideo::Cycle || previous.m_cycleon != m_settings.m_cycleon ||
       previous.m_cycleoff != m_settings.m_cycleoff))
    m_cyclestart = Seconds();
  // The pattern file is closed and reopened on every change, even when its name is the same, so a
  // new file put in its place is picked up.
  if (m_patternfd >= 0)
  {
    m_calls.m_close(m_patternfd);
    m_patternfd = -1;
    m_patternframes = 0;
  }
  if (m_settings.m_pattern == EPattern::File)
    LoadPatternFile();
  if (m_settings.m_generation != previous.m_generation)
  {
    // Another kernel: a new boot, with nothing shown yet and fresh memory.
    m_shown = false;
    for (CBuffer& buffer : m_buffers)
      buffer = CBuffer();
    m_global = 0;
  }
  // Arms a single stall, which the next Pread of the capture device uses up. Another one needs a
  // different duration, or leaving the stall mode and entering it again.
  if (m_settings.m_read == ERead::Stall &&
      (previous.m_read != ERead::Stall || previous.m_stallms != m_settings.m_stallms))
    m_stallpending = true;
  // Keeps the picture time at the moment of pausing. Nothing shifts m_start, so after the pause
  // the picture jumps to where it would have been without it.
  if (m_settings.m_frame == EFrame::Paused && previous.m_frame != EFrame::Paused)
    m_pausedat = Seconds() - m_start;
  // Must come last: the screenshot's blit records the pattern after a possible fallback to bars
  // and the paused time, and its buffer must come from the memory as reset above.
  ScreenshotChanged(previous);
}

bool CDeviceEmulator::ShownNow() const
{
  switch (m_settings.m_video)
  {
    case EVideo::Shown:
      return true;
    case EVideo::Hidden:
      return false;
    case EVideo::Cycle:
    {
      // With 2 seconds on and 3 off, 6 seconds after the start gives phase 1, which is shown, and
      // 4 seconds gives phase 4, which is hidden.
      double phase = std::fmod(Seconds() - m_cyclestart, m_settings.m_cycleon + m_settings.m_cycleoff);
      return phase < m_settings.m_cycleon;
    }
  }
  return false;
}

double CDeviceEmulator::PictureSeconds() const
{
  return m_settings.m_frame == EFrame::Paused ? m_pausedat : Seconds() - m_start;
}

// Buffer 0 serves generations without m_cma, which share it and allocate nothing. The others take
// the lowest unused buffer from 1 up, and the newest allocation becomes the global one that all
// reads use. When none is left the result is -1 and the global buffer stays as it was.
int CDeviceEmulator::OpenBuffer()
{
  if (!Generation().m_cma)
    return 0;
  for (int i = 1; i < kBuffers; i++)
  {
    if (!m_buffers[i].m_used)
    {
      m_buffers[i].m_used = true;
      m_buffers[i].m_freed = false;
      m_global = i;
      return i;
    }
  }
  return -1;
}

// If one opener gets buffer 1 and a second gets buffer 2, the first one's close frees buffer 2.
// m_global still points there, so the second opener then reads noise until another open allocates
// a buffer.
int CDeviceEmulator::FreeBuffer()
{
  if (!Generation().m_cma || m_global <= 0)
    return -1;
  // The global address, whoever allocated it: the one opened last.
  m_buffers[m_global].m_used = false;
  m_buffers[m_global].m_freed = true;
  return m_global;
}

CDeviceEmulator::CBuffer* CDeviceEmulator::ReadBuffer()
{
  return &m_buffers[Generation().m_cma ? m_global : 0];
}

// Records how to draw the picture instead of its pixels; Render draws it when the bytes are read.
// The time, colour and matrix are copied, so a capture left in a buffer keeps them when the
// settings change later.
CDeviceEmulator::CBlit CDeviceEmulator::NewBlit(int width, int height) const
{
  CBlit blit;
  blit.m_picture = true;
  blit.m_pattern = m_settings.m_pattern;
  memcpy(blit.m_solid, m_settings.m_solid, sizeof(blit.m_solid));
  blit.m_matrix = m_settings.m_matrix;
  blit.m_seconds = PictureSeconds();
  blit.m_width = width;
  blit.m_height = height;
  return blit;
}

// Writes exactly count bytes, starting at the given offset into the buffer's picture. It uses
// m_frame as scratch space, so the caller must hold the lock.
void CDeviceEmulator::Render(const CBuffer& buffer, size_t offset, unsigned char* out, size_t count)
{
  if (buffer.m_freed)
  {
    for (size_t i = 0; i < count; i++)
    {
      // The state carries over between calls, so repeated reads of a freed buffer differ from one
      // another.
      m_noise = m_noise * 1664525u + 1013904223u;
      out[i] = static_cast<unsigned char>(m_noise >> 24);
    }
    return;
  }
  const CBlit& blit = buffer.m_content;
  // Nothing has been captured into this buffer yet, so it reads as fresh zeroed memory.
  if (!blit.m_picture)
  {
    memset(out, 0, count);
    return;
  }
  if (blit.m_pattern == EPattern::File && m_patternfd >= 0)
  {
    off_t at = static_cast<off_t>(FileFrameIndex(blit.m_seconds, m_patternframes)) *
               static_cast<off_t>(kSimFrameBytes);
    // A short or failed read would leave parts of an earlier picture in m_frame, so the whole
    // frame is cleared.
    if (m_calls.m_pread(m_patternfd, m_frame, kSimFrameBytes, at) != static_cast<ssize_t>(kSimFrameBytes))
      memset(m_frame, 0, kSimFrameBytes);
  }
  else
    DrawPattern(blit.m_pattern, blit.m_solid, blit.m_seconds, m_frame);
  ConvertThroughYuv(blit.m_matrix, m_frame);
  // Beyond the blit the buffer holds nothing of it: zeros.
  size_t bytes = static_cast<size_t>(blit.m_width) * static_cast<size_t>(blit.m_height) * 3;
  // For a 4 by 2 blit, bytes is 24. Offset 20 with count 10 gives 4 bytes of picture followed by 6
  // zeros; an offset of 24 or more gives only zeros, and the test keeps the unsigned subtraction
  // from wrapping.
  size_t inside = offset < bytes ? bytes - offset : 0;
  inside = count < inside ? count : inside;
  if (inside > 0)
    ScaledBytes(m_frame, blit.m_width, blit.m_height, offset, inside, out);
  memset(out + inside, 0, count - inside);
}

// Kodi's screenshot as another opener: its open (and size requests of the
// source's size and one capture) when the setting goes on, its close when
// it goes off.
void CDeviceEmulator::ScreenshotChanged(const CSettings& previous)
{
  bool real = Generation().m_real;
  if (m_settings.m_screenshot && !m_screenshotopen)
  {
    // The screenshot shares the open limit with the program's own opens. When refused it is not
    // marked open, so the next settings change tries again.
    if (real && m_captureopens >= kMaxCaptureOpens)
    {
      m_trace.Line(m_calls, "screenshot open -> -1 errno=%d", EMFILE);
      return;
    }
    m_screenshotopen = true;
    if (!real)
    {
      m_trace.Line(m_calls, "screenshot open");
      return;
    }
    m_captureopens++;
    // This allocation moves the global buffer, so the program's later reads come from the
    // screenshot's buffer, as with any second opener.
    int buffer = OpenBuffer();
    m_trace.Line(m_calls, "screenshot open opens=%d buffer=%d", m_captureopens, buffer);
    if (!FrameDisplayed())
    {
      m_trace.Line(m_calls, "screenshot pread -> -1 errno=%d", EAGAIN);
      return;
    }
    int width = ClampedSize(0, kSourceWidth, Generation().m_maxwidth);
    int height = ClampedSize(0, kSourceHeight, Generation().m_maxheight);
    ReadBuffer()->m_content = NewBlit(width, height);
    m_trace.Line(m_calls, "screenshot pread -> %d", width * height * 3);
  }
  else if (!m_settings.m_screenshot && m_screenshotopen && previous.m_screenshot)
  {
    m_screenshotopen = false;
    if (!real)
    {
      m_trace.Line(m_calls, "screenshot close");
      return;
    }
    m_captureopens--;
    m_trace.Line(m_calls, "screenshot close freed=%d", FreeBuffer());
  }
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
    // Division drops a partial last frame: a file of 200000 bytes counts as 2 frames of 76800.
    m_patternframes = static_cast<long>(status.st_size / static_cast<off_t>(kSimFrameBytes));
    return;
  }
  // Reached with an open descriptor when fstat failed or the file was too small, so it is closed
  // here rather than kept.
  if (fd >= 0)
    m_calls.m_close(fd);
  Warn(nullptr, message);
  // Only the current settings fall back, not m_base, so the file is tried again after the next
  // change. It also means that a File pattern in the current settings implies an open m_patternfd.
  m_settings.m_pattern = EPattern::Bars;
}

// The path must be one that Handles accepts, since everything other than the video device is taken
// for the capture device. A missing device is reported before the open limit is checked.
int CDeviceEmulator::Open(const char* path, int flags)
{
  CLock lock(m_mutex);
  Refresh();
  EDevice device = strcmp(path, kVideoDevicePath) == 0 ? EDevice::Video : EDevice::Capture;
  CGeneration generation = Generation();
  bool counted = generation.m_real && device == EDevice::Capture;
  bool present = device == EDevice::Video ? m_settings.m_amvideopresent
                                          : m_settings.m_capturepresent && generation.m_capture;
  int error = 0;
  int fd = -1;
  if (!present)
    error = ENOENT;
  else if (counted && m_captureopens >= kMaxCaptureOpens)
    error = EMFILE;
  else
  {
    // Opening /dev/null reserves a real descriptor number, so the kernel cannot give the same
    // number to another file while the slot is in use. Of the caller's flags only O_CLOEXEC
    // matters to it.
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
      slot->m_device = device;
      slot->m_counted = counted;
      slot->m_width = 0;
      slot->m_height = 0;
      slot->m_position = 0;
      slot->m_lastbytes = 0;
      // Stored last and with release order, so a thread that sees the descriptor also sees the
      // fields filled in above.
      slot->m_fd.store(fd, std::memory_order_release);
    }
  }
  if (fd >= 0 && counted)
  {
    m_captureopens++;
    // The open succeeds even when no buffer was left; the trace then shows buffer=-1.
    int buffer = OpenBuffer();
    m_trace.Line(m_calls, "open %s fd=%d mode=%s opens=%d buffer=%d", path, fd, AccessMode(flags), m_captureopens,
                 buffer);
  }
  else if (fd >= 0)
    m_trace.Line(m_calls, "open %s fd=%d mode=%s", path, fd, AccessMode(flags));
  else
    m_trace.Line(m_calls, "open %s fd=-1 errno=%d mode=%s", path, error, AccessMode(flags));
  // Set after the trace line, whose own calls may change errno.
  if (fd < 0)
    errno = error;
  return fd;
}

long long CDeviceEmulator::StatusValue() const
{
  // Real drivers: 2 ("disabled for the next frame") from boot until the
  // first frame is shown.
  if (Generation().m_real && !m_shown)
    return 2;
  return ShownNow() ? 0 : 1;
}

int CDeviceEmulator::VideoIoctl(int fd, unsigned long request, unsigned long argument)
{
  bool wide = request == kSimVideoStatusRequest;
  CGeneration generation = Generation();
  // Real generations fix which request number is known; otherwise the driver setting decides. The
  // number of the other kind is refused as unknown.
  bool widedriver = generation.m_real ? generation.m_widestatus : m_settings.m_driver == EDriver::Kernel314;
  bool known = widedriver ? wide : request == kSimVideoStatusRequestInt;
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
  // Every real driver puts a u32, whichever number it knows.
  if (wide && !generation.m_real)
    memcpy(reinterpret_cast<void*>(argument), &value, sizeof(value));
  else
  {
    // Only 4 bytes are written, so a caller that passed a 64-bit variable keeps its other 4 bytes
    // as they were.
    int32_t narrow = static_cast<int32_t>(value);
    memcpy(reinterpret_cast<void*>(argument), &narrow, sizeof(narrow));
  }
  m_trace.Line(m_calls, "ioctl fd=%d 0x%lx -> 0 value=%lld", fd, request, value);
  return 0;
}

int CDeviceEmulator::CaptureIoctl(int fd, unsigned long request, unsigned long argument)
{
  CSlot* slot = Find(fd);
  if (Generation().m_real && slot != nullptr)
  {
    // The value is stored for the open file and the request returns 0
    // whatever it is; an unknown request returns -1, which is EPERM.
    bool width = request == kSimFrameWidthRequest;
    const CFailure* failure = width ? &m_settings.m_widthfail : &m_settings.m_heightfail;
    if (!width && request != kSimFrameHeightRequest)
    {
      m_trace.Line(m_calls, "ioctl fd=%d 0x%lx arg=%lu -> -1 errno=%d", fd, request, argument, EPERM);
      errno = EPERM;
      return -1;
    }
    if (failure->m_active)
    {
      m_trace.Line(m_calls, "ioctl fd=%d 0x%lx arg=%lu -> %d errno=%d", fd, request, argument, failure->m_ret,
                   failure->m_errno);
      errno = failure->m_errno;
      return failure->m_ret;
    }
    (width ? slot->m_width : slot->m_height) = static_cast<int>(argument);
    m_trace.Line(m_calls, "ioctl fd=%d 0x%lx arg=%lu -> 0", fd, request, argument);
    return 0;
  }
  // Outside the real generations only the exact frame width or height is accepted, and an injected
  // failure applies only to a request that would otherwise succeed.
  const CFailure* failure = nullptr;
  if (request == kSimFrameWidthRequest)
    failure = &m_settings.m_widthfail;
  else if (request == kSimFrameHeightRequest)
    failure = &m_settings.m_heightfail;
  int ret = 0;
  int error = 0;
  unsigned long expected = static_cast<unsigned long>(request == kSimFrameWidthRequest ? kSimFrameWidth
                                                                                       : kSimFrameHeight);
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

// Looks for the slot before Refresh, so descriptors of other files cost no look at the control
// file. The result is set only when true is returned.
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
  if (m_settings.m_frame == EFrame::None)
  {
    errno = EAGAIN;
    return -1;
  }
  size_t deliver = count < kSimFrameBytes ? count : kSimFrameBytes;
  if (m_settings.m_read == ERead::Short && m_settings.m_shortbytes < deliver)
    deliver = m_settings.m_shortbytes;
  // Comes before the null test, so a request for 0 bytes succeeds even without a buffer.
  if (deliver == 0)
    return 0;
  if (buffer == nullptr)
  {
    errno = EFAULT;
    return -1;
  }
  double seconds = PictureSeconds();
  if (m_settings.m_pattern == EPattern::File)
  {
    off_t at = static_cast<off_t>(FileFrameIndex(seconds, m_patternframes)) * static_cast<off_t>(kSimFrameBytes);
    return m_calls.m_pread(m_patternfd, buffer, deliver, at);
  }
  // The pattern is drawn as a whole frame into m_frame, because the caller's buffer may be
  // shorter.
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
  if (slot->m_device == EDevice::Capture && m_stallpending)
  {
    // Cleared before blocking, since Block lets other threads in and they would otherwise stall on
    // the same request.
    m_stallpending = false;
    m_trace.Line(m_calls, "wait fd=%d ms=%ld", fd, m_settings.m_stallms);
    Block(m_settings.m_stallms * 1000);
    // Another thread may have closed the descriptor during the stall, and its slot must not be
    // used then.
    if (Find(fd) != slot)
    {
      errno = EBADF;
      result = -1;
      return true;
    }
  }
  if (slot->m_device == EDevice::Video)
  {
    errno = EINVAL;
    result = -1;
  }
  else if (Generation().m_real)
  {
    // GenerationRead writes its own trace line and sets errno, so the shared tracing below is
    // skipped.
    result = GenerationRead("pread", fd, *slot, buffer, count, offset);
    return true;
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

// The caller must hold the mutex, and holds it again on return, but slots and settings may have
// changed in between.
void CDeviceEmulator::Block(long microseconds)
{
  // The signals stay blocked (CLock): the kernel's waits are not
  // interruptible either. Other threads may use the emulation meanwhile.
  pthread_mutex_unlock(&m_mutex);
  // 1500000 microseconds become 1 second and 500000000 nanoseconds.
  struct timespec pause = {microseconds / 1000000, (microseconds % 1000000) * 1000};
  // An interrupted nanosleep stores the remaining time in pause, so the loop sleeps only for what
  // is left.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
  {
  }
  pthread_mutex_lock(&m_mutex);
}

// Returns false only when the descriptor was closed during the wait. A timeout also returns true,
// so the caller has to ask again whether a frame is displayed.
bool CDeviceEmulator::WaitForFrame(int fd, const CGeneration& generation)
{
  // The limit grows with m_hz: 100 gives 1 second, 250 gives 2.5 seconds.
  double deadline = Seconds() + 10.0 * m_settings.m_hz / 1000.0;
  m_trace.Line(m_calls, "wait fd=%d ms=%d", fd, 10 * m_settings.m_hz);
  while (!FrameDisplayed() && Seconds() < deadline)
  {
    Block(generation.m_retryus);
    if (Find(fd) == nullptr)
      return false;
    // Without this look at the control file, a change that brings a frame could not end the wait.
    Refresh();
  }
  return true;
}

ssize_t CDeviceEmulator::GenerationRead(const char* call, int fd, CSlot& slot, void* buffer, size_t count,
                                        off_t offset)
{
  CGeneration generation = Generation();
  ssize_t result = -1;
  int error = 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  if (offset < 0)
    error = EINVAL;
  else if (offset > 0)
  {
    // The rest of the last capture.
    size_t from = static_cast<size_t>(offset);
    // With 43200 bytes captured, offset 43000 and count 1000 deliver 200 bytes, and offset 43200
    // delivers 0, the end of the file. No new capture is made, but the bytes come from the current
    // global buffer, which another opener may have changed.
    size_t deliver = from < slot.m_lastbytes ? slot.m_lastbytes - from : 0;
    deliver = count < deliver ? count : deliver;
    if (deliver > 0 && buffer == nullptr)
      error = EFAULT;
    else
    {
      if (deliver > 0)
        Render(*ReadBuffer(), from, out, deliver);
      result = static_cast<ssize_t>(deliver);
    }
  }
  else if (m_settings.m_read == ERead::Fail)
    error = m_settings.m_readerrno;
  else if (!FrameDisplayed() && generation.m_waitsforframe && !WaitForFrame(fd, generation))
    error = EBADF;  // closed by another thread while waiting
  else if (!FrameDisplayed())
    error = EAGAIN;
  else
  {
    int width = ClampedSize(slot.m_width, kSourceWidth, generation.m_maxwidth);
    int height = ClampedSize(slot.m_height, kSourceHeight, generation.m_maxheight);
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    size_t deliver = count < bytes ? count : bytes;
    if (m_settings.m_read == ERead::Short && m_settings.m_shortbytes < deliver)
      deliver = m_settings.m_shortbytes;
    if (deliver > 0 && buffer == nullptr)
      error = EFAULT;
    else
    {
      CBuffer& target = *ReadBuffer();
      CBlit blit = NewBlit(width, height);
      // 3.14 waits for its blit; later kernels queue it and copy the buffer
      // at once, so the copy holds the blit before.
      if (generation.m_waitsforblit)
        target.m_content = blit;
      Render(target, 0, out, deliver);
      if (!generation.m_waitsforblit)
        target.m_content = blit;
      // The full size of the capture, not what was delivered, so a caller with a small buffer can
      // fetch the rest at higher offsets.
      slot.m_lastbytes = bytes;
      result = static_cast<ssize_t>(deliver);
    }
  }
  // Three bytes are needed for the first pixel, and only offset 0 starts a capture that can be
  // compared with the current picture.
  if (result >= 3 && offset == 0)
  {
    // What the read delivered (its first pixel and a checksum of it all)
    // beside what is shown now, so a test sees a late or foreign frame.
    CBuffer now;
    now.m_content = NewBlit(kSimFrameWidth, kSimFrameHeight);
    unsigned char shown[3];
    Render(now, 0, shown, sizeof(shown));
    uint32_t sum = 2166136261u;
    for (ssize_t i = 0; i < result; i++)
      sum = (sum ^ out[i]) * 16777619u;
    // The three bytes of each pixel are printed in the reverse of their order in memory.
    m_trace.Line(m_calls, "%s fd=%d n=%zu off=%lld -> %zd pixel=%d,%d,%d shown=%d,%d,%d sum=%08x", call, fd,
                 count, static_cast<long long>(offset), result, out[2], out[1], out[0], shown[2], shown[1],
                 shown[0], sum);
  }
  else if (result >= 0)
    m_trace.Line(m_calls, "%s fd=%d n=%zu off=%lld -> %zd", call, fd, count, static_cast<long long>(offset),
                 result);
  else
    m_trace.Line(m_calls, "%s fd=%d n=%zu off=%lld -> -1 errno=%d", call, fd, count,
                 static_cast<long long>(offset), error);
  if (result < 0)
    errno = error;
  return result;
}

bool CDeviceEmulator::Read(int fd, void* buffer, size_t count, ssize_t& result)
{
  CLock lock(m_mutex);
  CSlot* slot = Find(fd);
  if (slot == nullptr)
    return false;
  Refresh();
  // Only real generations emulate read; for the others the call is left to the caller.
  if (!Generation().m_real)
    return false;
  if (slot->m_device == EDevice::Video)
  {
    errno = EINVAL;
    result = -1;
    return true;
  }
  // The slot keeps its own file position. The read at position 0 captures a frame and later ones
  // deliver its rest until they return 0; the position goes back to 0 only with a new open, while
  // Pread leaves it alone.
  result = GenerationRead("read", fd, *slot, buffer, count, slot->m_position);
  if (result > 0)
    slot->m_position += result;
  return true;
}

bool CDeviceEmulator::Close(int fd, int& result)
{
  CLock lock(m_mutex);
  CSlot* slot = Find(fd);
  if (slot == nullptr)
    return false;
  // The slot is given up before the descriptor is closed. In the other order another thread could
  // receive the same number from the kernel for an ordinary file while Owns still claimed it.
  slot->m_fd.store(-1, std::memory_order_release);
  result = m_calls.m_close(fd);
  int saved = errno;
  // Whether the open was counted was recorded when it was made, so the count stays balanced even
  // if the generation changed since.
  if (slot->m_counted)
  {
    m_captureopens--;
    int freed = FreeBuffer();
    if (freed >= 0)
      m_trace.Line(m_calls, "close fd=%d freed=%d", fd, freed);
    else
      m_trace.Line(m_calls, "close fd=%d", fd);
  }
  else
    m_trace.Line(m_calls, "close fd=%d", fd);
  errno = saved;
  return true;
}

}  // namespace amlsim
