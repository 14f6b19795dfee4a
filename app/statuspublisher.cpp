#include "app/statuspublisher.h"

#include "app/pacing.h"
#include "capture/capturedevice.h"
#include "client/clientlibrary.h"
#include "flags/flagmanager.h"
#include "util/stop.h"
#include "util/util.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#ifndef LUMACAST_VERSION
#error "LUMACAST_VERSION must name the daemon's version"
#endif

CStatusPublisher g_status;

namespace
{

volatile sig_atomic_t g_statusrequest = 0;

const char kStatusName[] = "status";
const char kStatusTemporary[] = ".status.new";
const char kFrameName[] = "frame.ppm";
const char kFrameTemporary[] = ".frame.ppm.new";

const char kPpmHeader[] = "P6\n160 160\n255\n";
const size_t kPpmBytes = sizeof(kPpmHeader) - 1 + kFrameBytes;
const size_t kPpmHeaderBytes = sizeof(kPpmHeader) - 1;
// The longest path or server address the status names in full.
const int kPathText = 512;
static_assert(kFrameWidth == 160 && kFrameHeight == 160, "the header names the frame's size");

// The frames per second are those sent in the last kFpsWindowUs; kSends
// remembers more than that many at ten a second.
const int64_t kFpsWindowUs = 5000000;
const unsigned kSends = 64;
static_assert((kSends & (kSends - 1)) == 0, "the ring of sends is indexed by a mask");
static_assert(kSends * kFramePeriodUs > kFpsWindowUs, "the ring of sends covers the window");

const char* StateName(EStatusState state)
{
  switch (state)
  {
    case EStatusState::Starting:
      return "starting";
    case EStatusState::Library:
      return "library";
    case EStatusState::Connecting:
      return "connecting";
    case EStatusState::WaitingDevice:
      return "waiting-device";
    case EStatusState::NoVideo:
      return "no-video";
    case EStatusState::Capturing:
      return "capturing";
    case EStatusState::Stopped:
      return "stopped";
  }
  return "";
}

void NoteStatusRequest(int)
{
  g_statusrequest = 1;
}

// Copies text into a buffer of size bytes as one line: control characters
// become spaces, and a text that does not fit is cut at a character's start
// (UTF-8), so the value stays whole characters.
void CopyLine(char* buffer, size_t size, const char* text)
{
  size_t length = 0;
  for (; text[length] != '\0' && length + 1 < size; length++)
  {
    unsigned char c = static_cast<unsigned char>(text[length]);
    buffer[length] = (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  }
  if (text[length] != '\0')
  {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80)
      length--;
  }
  buffer[length] = '\0';
}

// The wall clock in milliseconds since the epoch.
int64_t WallMs()
{
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The value of key in a status text (key=value lines), copied into buffer;
// "" when it has none.
void StatusValue(const char* text, const char* key, char* buffer, size_t size)
{
  size_t keylength = strlen(key);
  buffer[0] = '\0';
  for (const char* line = text; *line != '\0';)
  {
    const char* end = strchr(line, '\n');
    size_t length = end ? static_cast<size_t>(end - line) : strlen(line);
    if (length > keylength && strncmp(line, key, keylength) == 0 && line[keylength] == '=')
    {
      size_t value = std::min(length - keylength - 1, size - 1);
      memcpy(buffer, line + keylength + 1, value);
      buffer[value] = '\0';
      return;
    }
    line += length + (end ? 1 : 0);
  }
}

// An anonymous private mapping of kPpmBytes, owned: unmapped when it goes.
class CPpmMapping
{
public:
  CPpmMapping()
  {
    void* at = mmap(nullptr, kPpmBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m_at = at == MAP_FAILED ? nullptr : static_cast<unsigned char*>(at);
  }
  ~CPpmMapping()
  {
    if (m_at)
      munmap(m_at, kPpmBytes);
  }
  CPpmMapping(const CPpmMapping&) = delete;
  CPpmMapping& operator=(const CPpmMapping&) = delete;

  unsigned char* get() const { return m_at; }

private:
  unsigned char* m_at;
};

}  // namespace

// Everything the publisher writes with, had once when it is opened. Only
// the parts in use are written to (the texts are not cleared beyond their
// first byte), so memory it does not use stays untouched.
struct CStatusPublisher::CBuffers
{
  CBuffers() { code[0] = option[0] = error[0] = text[0] = '\0'; }

  int64_t earliersince = 0;
  size_t length = 0;
  unsigned nsends = 0;       // sends so far; the next goes at nsends % kSends
  int64_t ppmtime = 0;       // GetTimeUs of the frame in ppm, 0 for none
  int64_t ppmwall = 0;       // the same frame, on the wall clock (ms)
  int64_t writtenframe = 0;  // the wall clock (ms) of the frame in frame.ppm, 0 for none
  int64_t lastwritten = 0;   // `written` of the last status (ms)
  int64_t sends[kSends];     // GetTimeUs of the last sends, a ring
  char code[32];
  char newcode[32];  // the next code, option and error, made lines, before they are compared
  // What the status of an earlier process said, for a failure that ended it
  // and begins again now: its state, code, option, error and since.
  char earlierstate[16];
  char earliercode[32];
  char option[256];
  char newoption[256];
  char earlieroption[256];
  char error[512];
  char newerror[512];
  char earliererror[512];
  // The status, as written; also the earlier one as read. Holds the longest
  // status: the paths and the server are cut to kPathText.
  char text[3072];
  // frame.ppm, filled on demand: a mapping of its own, whose pages stay
  // untouched (no memory of the box's) until the first request.
  CPpmMapping ppm;

  // The keys and numbers, three texts of kPathText and the three error texts.
  static constexpr size_t kLongestStatus = 3 * kPathText + sizeof(code) + sizeof(option) + sizeof(error) + 512;

  // Appends a printf-style text; what does not fit is dropped.
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3)))
  {
    static_assert(sizeof(text) >= kLongestStatus, "the status fits its buffer");
    if (length + 1 >= sizeof(text))
      return;
    va_list arguments;
    va_start(arguments, format);
    int written = vsnprintf(text + length, sizeof(text) - length, format, arguments);
    va_end(arguments);
    if (written > 0)
      length = std::min(length + static_cast<size_t>(written), sizeof(text) - 1);
  }
};

void HoldStatusRequests()
{
  sigset_t request;
  sigemptyset(&request);
  sigaddset(&request, kStatusRequestSignal);
  sigprocmask(SIG_BLOCK, &request, nullptr);
}

void InstallStatusRequestHandler()
{
  struct sigaction action = {};
  action.sa_handler = NoteStatusRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(kStatusRequestSignal, &action, nullptr);
}

void CStatusPublisher::Open()
{
  if (m_opened)
    return;
  m_opened = true;
  int savederrno = errno;
  const char* folder = getenv("LUMACAST_STATUS_DIR");
  if (folder && *folder)
  {
    m_folder.Reset(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (m_folder.IsOpen())
      m_buffers.reset(new (std::nothrow) CBuffers);
    if (m_buffers && !m_buffers->ppm.get())
      m_buffers.reset();
    if (!m_buffers)
      m_folder.Reset();
  }
  if (m_buffers)
  {
    CBuffers& b = *m_buffers;
    CFileDescriptor earlier(openat(m_folder.Get(), kStatusName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    ssize_t got = earlier.IsOpen() ? read(earlier.Get(), b.text, sizeof(b.text) - 1) : -1;
    b.text[got > 0 ? got : 0] = '\0';
    char since[32];
    StatusValue(b.text, "state", b.earlierstate, sizeof(b.earlierstate));
    StatusValue(b.text, "code", b.earliercode, sizeof(b.earliercode));
    StatusValue(b.text, "option", b.earlieroption, sizeof(b.earlieroption));
    StatusValue(b.text, "error", b.earliererror, sizeof(b.earliererror));
    StatusValue(b.text, "since", since, sizeof(since));
    b.earliersince = strtoll(since, nullptr, 10);
    b.text[0] = '\0';
    // A frame of an earlier process is not this one's.
    unlinkat(m_folder.Get(), kFrameName, 0);
  }
  errno = savederrno;
}

void CStatusPublisher::StartRun()
{
  m_run = true;
}

void CStatusPublisher::Enter(EStatusState state)
{
  if (state != m_state || !m_published)
    Enter(state, "", "", "");
}

void CStatusPublisher::Enter(EStatusState state, const char* code, const char* option, const char* error)
{
  bool newstate = state != m_state || !m_published;
  if (newstate)
  {
    m_state = state;
    m_since = WallMs() / 1000;
  }
  if (!m_buffers)
  {
    m_published = true;
    return;
  }
  CBuffers& b = *m_buffers;
  CopyLine(b.newcode, sizeof(b.newcode), code);
  CopyLine(b.newoption, sizeof(b.newoption), option);
  CopyLine(b.newerror, sizeof(b.newerror), error);
  if (!newstate && strcmp(b.newcode, b.code) == 0 && strcmp(b.newoption, b.option) == 0 &&
      strcmp(b.newerror, b.error) == 0)
    return;
  strcpy(b.code, b.newcode);
  strcpy(b.option, b.newoption);
  strcpy(b.error, b.newerror);
  // A failure that ended an earlier process of the daemon and is met again
  // (a restart by the service manager) began when it was first met.
  if (state == EStatusState::Library && b.earliersince > 0 && strcmp(b.earlierstate, StateName(state)) == 0 &&
      strcmp(b.earliercode, b.code) == 0 && strcmp(b.earlieroption, b.option) == 0 &&
      strcmp(b.earliererror, b.error) == 0)
    m_since = b.earliersince;
  m_published = true;
  WriteStatus();
}

void CStatusPublisher::SetFrameBuffer(const unsigned char* frame)
{
  // The loop's last frame is kept for the requests that come while no loop
  // runs.
  if (!frame && m_buffers)
    KeepFrame();
  m_frame = frame;
  m_frametime = 0;
}

void CStatusPublisher::NoteSend(int64_t now)
{
  CBuffers& b = *m_buffers;
  b.sends[b.nsends++ % kSends] = now;
}

void CStatusPublisher::Wait(CStopSignalsHeld& held, int64_t now, int64_t us)
{
  int64_t end = now + us;
  for (;;)
  {
    held.Sleep(us);
    if (!g_statusrequest || g_stop)
      return;
    g_statusrequest = 0;
    if (m_buffers)
      AnswerRequest();
    us = end - GetTimeUs();
  }
}

void CStatusPublisher::KeepFrame()
{
  CBuffers& b = *m_buffers;
  if (!m_frame || m_frametime == 0 || m_frametime == b.ppmtime)
    return;
  memcpy(b.ppm.get(), kPpmHeader, kPpmHeaderBytes);
  unsigned char* out = b.ppm.get() + kPpmHeaderBytes;
  for (int i = 0; i < kFrameBytes; i += kBytesPerPixel)
  {
    out[i] = m_frame[i + 2];
    out[i + 1] = m_frame[i + 1];
    out[i + 2] = m_frame[i];
  }
  b.ppmtime = m_frametime;
  b.ppmwall = WallMs() - (GetTimeUs() - m_frametime) / 1000;
}

void CStatusPublisher::AnswerRequest()
{
  CBuffers& b = *m_buffers;
  int savederrno = errno;
  KeepFrame();
  if (b.ppmtime != 0 && WriteWhole(kFrameName, kFrameTemporary, b.ppm.get(), kPpmBytes))
    b.writtenframe = b.ppmwall;
  WriteStatus();
  errno = savederrno;
}

void CStatusPublisher::WriteStatus()
{
  CBuffers& b = *m_buffers;
  int savederrno = errno;
  int64_t now = GetTimeUs();
  // Each status differs from the one before in `written`, even within a
  // millisecond: a reader that waits for it to change sees every write.
  int64_t wall = std::max(WallMs(), b.lastwritten + 1);
  b.lastwritten = wall;

  // Frames sent in the window, and the oldest of them: each stands for a
  // period, so ten a second read 10.0 from the first frame on.
  unsigned counted = 0;
  int64_t oldest = now;
  unsigned remembered = std::min(b.nsends, kSends);
  for (unsigned i = 0; i < remembered; i++)
  {
    int64_t sent = b.sends[i];
    if (now - sent < kFpsWindowUs)
    {
      counted++;
      oldest = std::min(oldest, sent);
    }
  }
  double fps = counted ? counted * 1e6 / static_cast<double>(now - oldest + kFramePeriodUs) : 0.0;

  const char* library = "";
  struct link_map* map = nullptr;
  if (p_lumacast && dlinfo(p_lumacast, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
    library = map->l_name;

  b.length = 0;
  b.text[0] = '\0';
  b.Append("state=%s\n", StateName(m_state));
  b.Append("since=%lld\n", static_cast<long long>(m_since));
  b.Append("pid=%d\n", static_cast<int>(getpid()));
  b.Append("version=%s\n", LUMACAST_VERSION);
  if (m_run)
  {
    b.Append("server=%.*s", kPathText, g_flagmanager.m_address ? g_flagmanager.m_address : "");
    if (g_flagmanager.m_port != -1)
      b.Append(":%d", g_flagmanager.m_port);
    b.Append("\npriority=%d\n", g_flagmanager.m_priority);
  }
  else
  {
    b.Append("server=\npriority=\n");
  }
  b.Append("library=%.*s\n", kPathText, library);
  b.Append("device=%.*s\n", kPathText, m_run ? g_flagmanager.m_device.c_str() : "");
  b.Append("code=%s\n", b.code);
  b.Append("option=%s\n", b.option);
  b.Append("error=%s\n", b.error);
  b.Append("fps=%.1f\n", fps);
  if (b.writtenframe)
    b.Append("frame=%lld.%03lld\n", static_cast<long long>(b.writtenframe / 1000),
             static_cast<long long>(b.writtenframe % 1000));
  else
    b.Append("frame=\n");
  b.Append("written=%lld.%03lld\n", static_cast<long long>(wall / 1000), static_cast<long long>(wall % 1000));
  WriteWhole(kStatusName, kStatusTemporary, b.text, b.length);
  errno = savederrno;
}

bool CStatusPublisher::WriteWhole(const char* name, const char* temporary, const void* data, size_t size)
{
  int folder = m_folder.Get();
  {
    CFileDescriptor file(openat(folder, temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file.IsOpen())
      return false;
    const char* at = static_cast<const char*>(data);
    while (size > 0)
    {
      ssize_t written = write(file.Get(), at, size);
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
      {
        unlinkat(folder, temporary, 0);
        return false;
      }
      at += written;
      size -= static_cast<size_t>(written);
    }
  }
  if (renameat(folder, temporary, folder, name) != 0)
  {
    unlinkat(folder, temporary, 0);
    return false;
  }
  return true;
}
