#include "sim/amlogic/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace amlsim
{
namespace
{

// Strips spaces, tabs and carriage returns from both ends.
std::string_view Trim(std::string_view text)
{
  const char* blanks = " \t\r";
  size_t first = text.find_first_not_of(blanks);
  // Text made only of blanks has no first character to keep, and substr would throw on npos. The
  // views returned here point into the caller's text, which must outlive them.
  if (first == std::string_view::npos)
    return std::string_view();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Decimal integer with an optional sign, the whole text, within int range.
bool ParseInt(std::string_view text, long minimum, long maximum, long& value)
{
  // A string view need not end in a null, which strtol requires, so the text is copied into a
  // local buffer first. Twenty characters are enough for the longest 64-bit value, a sign and 19
  // digits, and leave room for the terminator.
  if (text.empty() || text.size() > 20)
    return false;
  char digits[24];
  memcpy(digits, text.data(), text.size());
  digits[text.size()] = '\0';
  char* end = nullptr;
  errno = 0;
  long parsed = strtol(digits, &end, 10);
  // errno reveals a number too large for long, *end catches trailing characters as in "12x", and
  // end == digits means that no number was found. The output is written only after all checks
  // pass.
  if (errno != 0 || *end != '\0' || end == digits || parsed < minimum || parsed > maximum)
    return false;
  value = parsed;
  return true;
}

// Non-negative decimal number of seconds (fractions allowed).
bool ParseSeconds(std::string_view text, double& value)
{
  if (text.empty() || text.size() > 30)
    return false;
  char digits[32];
  memcpy(digits, text.data(), text.size());
  digits[text.size()] = '\0';
  char* end = nullptr;
  double parsed = strtod(digits, &end);
  // strtod also accepts "inf" and "nan" and turns "1e999" into infinity; isfinite refuses all
  // three.
  if (*end != '\0' || end == digits || !std::isfinite(parsed) || parsed < 0.0)
    return false;
  value = parsed;
  return true;
}

// Splits "A<separator>B" at the first separator.
bool SplitAt(std::string_view text, char separator, std::string_view& first, std::string_view& second)
{
  // Only the first separator counts, so the second part may contain more of them: "a=b=c" splits
  // into "a" and "b=c". Without a separator both outputs stay untouched.
  size_t at = text.find(separator);
  if (at == std::string_view::npos)
    return false;
  first = text.substr(0, at);
  second = text.substr(at + 1);
  return true;
}

// The rest may be empty: "file:" matches the prefix "file:", and the caller has to decide whether
// an empty remainder is acceptable.
bool StartsWith(std::string_view text, std::string_view prefix, std::string_view& rest)
{
  if (text.substr(0, prefix.size()) != prefix)
    return false;
  rest = text.substr(prefix.size());
  return true;
}

// A word of a key's vocabulary and what it stands for.
template <typename T>
struct SWord
{
  const char* m_name;
  T m_value;
};

// Sets value to what word stands for among words; false when it is none of
// them.
template <typename T, size_t N>
bool ParseWord(std::string_view word, const SWord<T> (&words)[N], T& value)
{
  for (const SWord<T>& known : words)
  {
    if (word == known.m_name)
    {
      value = known.m_value;
      return true;
    }
  }
  return false;
}

const SWord<EDriver> kDrivers[] = {{"3.14", EDriver::Kernel314}, {"4.9", EDriver::Kernel49}};
const SWord<EGeneration> kGenerations[] = {
  {"plain", EGeneration::Plain},
  {"3.14", EGeneration::Kernel314},
  {"4.9", EGeneration::Vendor49},
  {"coreelec-4.9", EGeneration::CoreElec49},
  {"coreelec-5.15", EGeneration::CoreElec515},
  {"none", EGeneration::None},
};
const SWord<EFrame> kFrames[] = {{"moving", EFrame::Moving}, {"paused", EFrame::Paused}, {"none", EFrame::None}};
const SWord<EMatrix> kMatrices[] = {{"bt709", EMatrix::Bt709}, {"bt601", EMatrix::Bt601}};
const SWord<bool> kSwitch[] = {{"1", true}, {"0", false}};
const SWord<bool> kPresence[] = {{"present", true}, {"missing", false}};
const SWord<EVideo> kVideoShown[] = {{"1", EVideo::Shown}, {"0", EVideo::Hidden}};
const SWord<EPattern> kPictures[] = {{"bars", EPattern::Bars},
                                     {"split", EPattern::Split},
                                     {"rainbow", EPattern::Rainbow},
                                     {"corner", EPattern::Corner}};

// "RET,ERRNO" makes the request fail; "none" makes it succeed.
bool ParseFailure(std::string_view value, CFailure& failure)
{
  if (value == "none")
  {
    failure = CFailure();
    return true;
  }
  std::string_view ret;
  std::string_view err;
  long number = 0;
  int errnumber = 0;
  // Both halves are trimmed, so "3, EIO" gives return value 3 and errno EIO. The int limits make
  // the later cast lossless.
  if (!SplitAt(value, ',', ret, err) || !ParseInt(Trim(ret), INT_MIN, INT_MAX, number) ||
      !ParseErrno(Trim(err), errnumber))
    return false;
  failure.m_active = true;
  failure.m_ret = static_cast<int>(number);
  failure.m_errno = errnumber;
  return true;
}

bool ParseVideo(std::string_view value, CSettings& settings)
{
  if (ParseWord(value, kVideoShown, settings.m_video))
    return true;
  std::string_view rest;
  std::string_view on;
  std::string_view off;
  double onseconds = 0.0;
  double offseconds = 0.0;
  if (!StartsWith(value, "cycle:", rest) || !SplitAt(rest, ':', on, off) || !ParseSeconds(on, onseconds) ||
      !ParseSeconds(off, offseconds) || onseconds + offseconds <= 0.0)
    return false;
  settings.m_video = EVideo::Cycle;
  settings.m_cycleon = onseconds;
  settings.m_cycleoff = offseconds;
  return true;
}

bool ParseRead(std::string_view value, CSettings& settings)
{
  std::string_view rest;
  long bytes = 0;
  int errnumber = 0;
  if (value == "full")
    settings.m_read = ERead::Full;
  else if (StartsWith(value, "short:", rest) && ParseInt(rest, 0, LONG_MAX, bytes))
  {
    settings.m_read = ERead::Short;
    settings.m_shortbytes = static_cast<size_t>(bytes);
  }
  else if (StartsWith(value, "stall:", rest) && ParseInt(rest, 0, 600000, bytes))
  {
    settings.m_read = ERead::Stall;
    settings.m_stallms = bytes;
  }
  else if (StartsWith(value, "fail:", rest) && ParseErrno(rest, errnumber))
  {
    settings.m_read = ERead::Fail;
    settings.m_readerrno = errnumber;
  }
  else
    return false;
  return true;
}

bool ParsePattern(std::string_view value, CSettings& settings)
{
  if (ParseWord(value, kPictures, settings.m_pattern))
    return true;
  std::string_view rest;
  if (StartsWith(value, "solid:", rest))
  {
    std::string_view red;
    std::string_view green;
    std::string_view blue;
    std::string_view greenblue;
    long r = 0;
    long g = 0;
    long b = 0;
    if (!SplitAt(rest, ',', red, greenblue) || !SplitAt(greenblue, ',', green, blue) ||
        !ParseInt(Trim(red), 0, 255, r) || !ParseInt(Trim(green), 0, 255, g) || !ParseInt(Trim(blue), 0, 255, b))
      return false;
    settings.m_pattern = EPattern::Solid;
    settings.m_solid[0] = static_cast<unsigned char>(b);
    settings.m_solid[1] = static_cast<unsigned char>(g);
    settings.m_solid[2] = static_cast<unsigned char>(r);
  }
  else if (StartsWith(value, "file:", rest))
  {
    if (rest.empty() || rest.size() >= sizeof(settings.m_file))
      return false;
    settings.m_pattern = EPattern::File;
    memcpy(settings.m_file, rest.data(), rest.size());
    settings.m_file[rest.size()] = '\0';
  }
  else
    return false;
  return true;
}

struct CKey
{
  const char* m_name;
  const char* m_envname;
};

const CKey kKeys[] = {
  {"video", "AMLSIM_VIDEO"},
  {"driver", "AMLSIM_DRIVER"},
  {"generation", "AMLSIM_GENERATION"},
  {"frame", "AMLSIM_FRAME"},
  {"matrix", "AMLSIM_MATRIX"},
  {"hz", "AMLSIM_HZ"},
  {"screenshot", "AMLSIM_SCREENSHOT"},
  {"amvideo", "AMLSIM_AMVIDEO"},
  {"capture", "AMLSIM_CAPTURE"},
  {"status_fail", "AMLSIM_STATUS_FAIL"},
  {"width_fail", "AMLSIM_WIDTH_FAIL"},
  {"height_fail", "AMLSIM_HEIGHT_FAIL"},
  {"read", "AMLSIM_READ"},
  {"pattern", "AMLSIM_PATTERN"},
};

const SWord<int> kErrnoNames[] = {
  {"EPERM", EPERM},   {"ENOENT", ENOENT},       {"EINTR", EINTR},   {"EIO", EIO},
  {"ENXIO", ENXIO},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM}, {"EACCES", EACCES},
  {"EFAULT", EFAULT}, {"EBUSY", EBUSY},         {"ENODEV", ENODEV}, {"EINVAL", EINVAL},
  {"ENOTTY", ENOTTY}, {"ETIMEDOUT", ETIMEDOUT},
};

// Formats one warning into a fixed buffer and hands it on.
void Warn(WarnFunction warn, void* context, const char* source, int line, const char* what, std::string_view text)
{
  char message[512];
  // The view has no terminating null, so its length goes to snprintf through %.*s, cut to 200
  // characters. A line of 0 means the source has no lines, as with an environment variable, and
  // the number is left out.
  int length = static_cast<int>(text.size() > 200 ? 200 : text.size());
  if (line > 0)
    snprintf(message, sizeof(message), "%s:%d: %s \"%.*s\"", source, line, what, length, text.data());
  else
    snprintf(message, sizeof(message), "%s: %s \"%.*s\"", source, what, length, text.data());
  warn(context, message);
}

}  // namespace

bool ParseErrno(std::string_view text, int& value)
{
  if (ParseWord(text, kErrnoNames, value))
    return true;
  long number = 0;
  if (!ParseInt(text, 0, 4095, number))
    return false;
  value = static_cast<int>(number);
  return true;
}

EApply ApplySetting(std::string_view key, std::string_view value, CSettings& settings)
{
  CSettings changed = settings;
  bool ok = false;
  if (key == "video")
    ok = ParseVideo(value, changed);
  else if (key == "driver")
    ok = ParseWord(value, kDrivers, changed.m_driver);
  else if (key == "generation")
    ok = ParseWord(value, kGenerations, changed.m_generation);
  else if (key == "frame")
    ok = ParseWord(value, kFrames, changed.m_frame);
  else if (key == "matrix")
    ok = ParseWord(value, kMatrices, changed.m_matrix);
  else if (key == "hz")
  {
    long hz = 0;
    ok = ParseInt(value, 1, 10000, hz);
    changed.m_hz = static_cast<int>(hz);
  }
  else if (key == "screenshot")
    ok = ParseWord(value, kSwitch, changed.m_screenshot);
  else if (key == "amvideo")
    ok = ParseWord(value, kPresence, changed.m_amvideopresent);
  else if (key == "capture")
    ok = ParseWord(value, kPresence, changed.m_capturepresent);
  else if (key == "status_fail")
    ok = ParseFailure(value, changed.m_statusfail);
  else if (key == "width_fail")
    ok = ParseFailure(value, changed.m_widthfail);
  else if (key == "height_fail")
    ok = ParseFailure(value, changed.m_heightfail);
  else if (key == "read")
    ok = ParseRead(value, changed);
  else if (key == "pattern")
    ok = ParsePattern(value, changed);
  else
    return EApply::UnknownKey;
  if (!ok)
    return EApply::BadValue;
  settings = changed;
  return EApply::Applied;
}

void ApplyControlText(std::string_view text, const char* source, CSettings& settings, WarnFunction warn,
                      void* context)
{
  int number = 0;
  while (!text.empty())
  {
    size_t end = text.find('\n');
    // The last line may lack a line feed: end is then npos, substr takes all that is left, and the
    // next statement empties the text to end the loop. Trim also removes the carriage return of a
    // CRLF ending.
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank lines and comments are skipped, so warnings carry the line number an
    // editor shows. A later line for the same key overrides an earlier one.
    number++;
    if (line.empty() || line[0] == '#')
      continue;
    std::string_view key;
    std::string_view value;
    if (!SplitAt(line, '=', key, value))
    {
      Warn(warn, context, source, number, "not a key=value line:", line);
      continue;
    }
    key = Trim(key);
    value = Trim(value);
    EApply result = ApplySetting(key, value, settings);
    if (result == EApply::UnknownKey)
      Warn(warn, context, source, number, "unknown key", key);
    else if (result == EApply::BadValue)
      Warn(warn, context, source, number, "bad value", line);
  }
}

void ApplyEnvironment(const char* (*getenvfunction)(const char*), CSettings& settings, WarnFunction warn,
                      void* context)
{
  for (const CKey& key : kKeys)
  {
    const char* value = getenvfunction(key.m_envname);
    // An unset variable keeps the current setting. One set to an empty string does go on to
    // ApplySetting, where every key refuses it, so it produces a warning.
    if (value == nullptr)
      continue;
    if (ApplySetting(key.m_name, Trim(value), settings) != EApply::Applied)
      Warn(warn, context, key.m_envname, 0, "bad value", value);
  }
}

}  // namespace amlsim
