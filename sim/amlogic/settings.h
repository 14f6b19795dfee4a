#pragma once
// The state of the emulated Amlogic video drivers that a test or a person can
// change while a program runs: whether video is shown, which device nodes
// exist, which requests fail, how frame reads behave and which picture they
// deliver. Values come from AMLSIM_* environment variables and from the lines
// of the control file (key=value); both use the same keys and value syntax.
//
// Nothing here allocates: values are parsed from string views into plain
// fields, so the settings can be rebuilt inside any intercepted call.

#include <climits>
#include <cstddef>
#include <string_view>

namespace amlsim
{

enum class EVideo
{
  Shown,
  Hidden,
  Cycle
};
enum class ERead
{
  Full,
  Short,
  Fail,
  Stall
};
enum class EPattern
{
  Bars,
  Split,
  Rainbow,
  Solid,
  Corner,
  File
};

// The generation of the video output driver, which decides the video status
// request it knows: the 3.14 kernels only the 8-byte 0x80085348, the 4.9 and
// later kernels only the 4-byte 0x80045348.
enum class EDriver
{
  Kernel314,
  Kernel49
};

// The generation of the Amlogic kernel whose drivers are emulated as they
// behave (see README.md): Plain is the idealised pair of drivers the
// emulation always had, whose status request follows EDriver; None has no
// capture driver at all (no capture device node).
enum class EGeneration
{
  Plain,
  Kernel314,
  Vendor49,
  CoreElec49,
  CoreElec515,
  None
};

// What the video output shows: a moving picture, one paused frame (the
// same frame again and again), or no frame at all (nothing decoded yet).
enum class EFrame
{
  Moving,
  Paused,
  None
};

// The colour matrix the video was encoded with; the capture converts back
// with BT.601 whatever it was.
enum class EMatrix
{
  Bt709,
  Bt601
};

// A request that is made to fail: it returns m_ret with errno m_errno.
struct CFailure
{
  bool m_active = false;
  int m_ret = 0;
  int m_errno = 0;
};

class CSettings
{
public:
  EVideo m_video = EVideo::Shown;
  EDriver m_driver = EDriver::Kernel314;
  EGeneration m_generation = EGeneration::Plain;
  EFrame m_frame = EFrame::Moving;
  EMatrix m_matrix = EMatrix::Bt709;
  int m_hz = 100;             // the kernel's HZ: the no-frame wait is 10 * HZ ms
  bool m_screenshot = false;  // another opener (a screenshot) holds the capture device
  double m_cycleon = 0.0;     // video=cycle:ON:OFF, seconds shown
  double m_cycleoff = 0.0;    // seconds not shown
  bool m_amvideopresent = true;
  bool m_capturepresent = true;
  CFailure m_statusfail;
  CFailure m_widthfail;
  CFailure m_heightfail;
  ERead m_read = ERead::Full;
  size_t m_shortbytes = 0;  // read=short:N
  int m_readerrno = 0;      // read=fail:ERRNO
  long m_stallms = 0;       // read=stall:MS, the next read blocks that long
  EPattern m_pattern = EPattern::Bars;
  unsigned char m_solid[3] = {0, 0, 0};  // pattern=solid:R,G,B, stored blue, green, red
  char m_file[PATH_MAX] = {0};           // pattern=file:PATH
};

enum class EApply
{
  Applied,
  UnknownKey,
  BadValue
};

// Applies one key and its value (both already trimmed) to the settings.
// Returns Applied, UnknownKey or BadValue; on anything but Applied the
// settings are left exactly as they were.
EApply ApplySetting(std::string_view key, std::string_view value, CSettings& settings);

// Receives one warning line (without "amlsim: " and without line feed).
using WarnFunction = void (*)(void* context, const char* line);

// Applies the control file text: one key=value per line, spaces and tabs
// around key and value ignored, empty lines and lines starting with '#'
// skipped. A line without '=', an unknown key or a bad value produces a
// warning naming `source` and the line number; the other lines still apply.
void ApplyControlText(std::string_view text, const char* source, CSettings& settings, WarnFunction warn,
                      void* context);

// Applies the environment variables AMLSIM_<KEY> (key in upper case, e.g.
// AMLSIM_VIDEO, AMLSIM_WIDTH_FAIL) that `getenvfunction` reports, warning on
// unknown or bad values the same way.
void ApplyEnvironment(const char* (*getenvfunction)(const char*), CSettings& settings, WarnFunction warn,
                      void* context);

// Parses an errno value: a decimal number or one of the usual names (EINVAL,
// EIO, ENOENT, ...). Returns false when the text is neither.
bool ParseErrno(std::string_view text, int& value);

}  // namespace amlsim
