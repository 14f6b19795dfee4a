#include "addon/settingsfile.h"

#include "util/filedescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

const size_t kMaxFileBytes = 32000;
const char kReadFailed[] = "Failed reading lumacast addon settings.xml";

// Reads exactly length bytes into buffer, resuming after interruptions and
// short reads. False when the file ends early or a read fails.
bool ReadWhole(int fd, char* buffer, size_t length)
{
  size_t done = 0;
  while (done < length)
  {
    ssize_t got = read(fd, buffer + done, length - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Whether a settings file with this status may be read for owner: a regular
// file that belongs to owner.
bool IsReadable(const struct stat& info, uid_t owner)
{
  return S_ISREG(info.st_mode) && owner != kNoOwner && info.st_uid == owner;
}

}  // namespace

std::string SettingsFilePath()
{
  const char* home = getenv("HOME");
  if (home == nullptr)
    return "/storage/lumacast-aml.xml";
  return std::string(home) + "/.kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml";
}

uid_t SettingsFileOwner()
{
  const char* home = getenv("HOME");
  if (home == nullptr)
    return geteuid();
  struct stat info;
  if (stat(home, &info) != 0)
    return kNoOwner;
  return info.st_uid;
}

bool ReadSettingsFile(const std::string& path, uid_t owner, std::string& content)
{
  // Looked at before it is opened: an O_PATH descriptor opens nothing (no
  // driver's open, no wait for a FIFO's writer). The unit runs -g as root,
  // able to open and read any file, for a home that may belong to the media
  // centre's own user: only a regular file of that user is opened and read,
  // after links are followed, so a link to a file the user could not read
  // gives nothing of it away, and a link to a device (a watchdog, a tape, a
  // FIFO that -g would wait on) never opens it. Anything else is a failed
  // read.
  CFileDescriptor where(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!where.IsOpen())
    return false;
  struct stat found;
  if (fstat(where.Get(), &found) != 0 || !IsReadable(found, owner))
  {
    fputs(kReadFailed, stderr);
    return false;
  }

  // The very file looked at, opened through its descriptor, so that no link
  // can be swapped in between; without /proc, by its path, and then it must
  // be the same file. Opened without blocking; O_NOCTTY: a terminal must not
  // become the controlling terminal.
  const int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  CFileDescriptor file(open(("/proc/self/fd/" + std::to_string(where.Get())).c_str(), kFlags));
  if (!file.IsOpen() && errno == ENOENT)
    file.Reset(open(path.c_str(), kFlags));
  where.Reset();
  if (!file.IsOpen())
    return false;
  struct stat info;
  if (fstat(file.Get(), &info) != 0 || !IsReadable(info, owner) || info.st_dev != found.st_dev ||
      info.st_ino != found.st_ino)
  {
    fputs(kReadFailed, stderr);
    return false;
  }
  if (info.st_size == 0)
    return false;

  size_t length = static_cast<uint64_t>(info.st_size) < kMaxFileBytes ? static_cast<size_t>(info.st_size)
                                                                      : kMaxFileBytes;
  content.assign(length, '\0');
  bool read = ReadWhole(file.Get(), &content[0], length);
  file.Reset();
  if (!read)
  {
    fputs(kReadFailed, stderr);
    return false;
  }
  return true;
}
