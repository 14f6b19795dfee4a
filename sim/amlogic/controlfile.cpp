/*
 * Detects changes of the control file by comparing its stat data with the last look, and on a
 * change rebuilds the settings from the base plus the file's lines. SetPath forgets the last look,
 * so the next Refresh with a path set counts as a change.
 */
#include "sim/amlogic/controlfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace amlsim
{

void CControlFile::SetPath(const char* path)
{
  m_path[0] = '\0';
  m_seen = false;
  // A path that does not fit with its NUL is dropped, which leaves no control file.
  if (path != nullptr && strlen(path) < sizeof(m_path))
    strcpy(m_path, path);
}

bool CControlFile::Same(const CSignature& a, const CSignature& b)
{
  if (a.m_exists != b.m_exists)
    return false;
  if (!a.m_exists)
    return true;
  return a.m_device == b.m_device && a.m_inode == b.m_inode && a.m_size == b.m_size &&
         a.m_modified.tv_sec == b.m_modified.tv_sec && a.m_modified.tv_nsec == b.m_modified.tv_nsec &&
         a.m_changed.tv_sec == b.m_changed.tv_sec && a.m_changed.tv_nsec == b.m_changed.tv_nsec;
}

bool CControlFile::Refresh(const CSystemCalls& calls, const CSettings& base, CSettings& settings,
                           WarnFunction warn, void* context)
{
  if (m_path[0] == '\0')
    return false;
  CSignature now;
  struct stat status;
  if (stat(m_path, &status) == 0)
  {
    now.m_exists = true;
    now.m_device = status.st_dev;
    now.m_inode = status.st_ino;
    now.m_size = status.st_size;
    now.m_modified = status.st_mtim;
    now.m_changed = status.st_ctim;
  }
  if (m_seen && Same(now, m_last))
    return false;
  // Stored before the open, so a file that cannot be opened is warned about once, not at each
  // request.
  m_seen = true;
  m_last = now;
  settings = base;
  if (!now.m_exists)
    return true;

  int fd = calls.m_open(m_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
  {
    warn(context, "control file cannot be opened; using the defaults");
    return true;
  }
  size_t length = 0;
  while (length < sizeof(m_text))
  {
    ssize_t got = read(fd, m_text + length, sizeof(m_text) - length);
    if (got <= 0)
      break;
    length += static_cast<size_t>(got);
  }
  char extra;
  // One more byte tells a longer file from one that fills the buffer exactly.
  bool longer = length == sizeof(m_text) && read(fd, &extra, 1) == 1;
  calls.m_close(fd);
  if (longer)
  {
    // Drop the cut-off last line rather than apply half of it.
    std::string_view whole(m_text, length);
    size_t lastbreak = whole.rfind('\n');
    // Without a line break nothing is applied.
    length = lastbreak == std::string_view::npos ? 0 : lastbreak + 1;
    warn(context, "control file longer than 8192 bytes; the rest is ignored");
  }
  ApplyControlText(std::string_view(m_text, length), m_path, settings, warn, context);
  return true;
}

}  // namespace amlsim
