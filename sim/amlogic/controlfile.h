#pragma once
// The control file named by AMLSIM_CONTROL: key=value lines that change the
// emulated drivers while a program runs. It is looked at (one stat) before
// each request made of an emulated device and read again when its device,
// inode, size, modification or change time differ from the last look, or when
// it appears or disappears. Writing a new file and renaming it over the old
// one is always seen; an in-place rewrite of the same size within the same
// clock tick of the file system may not be.

#include "sim/amlogic/settings.h"
#include "sim/amlogic/systemcalls.h"

#include <sys/stat.h>

#include <climits>

namespace amlsim
{

constexpr size_t kControlFileMaxBytes = 8192;

class CControlFile
{
public:
  // Sets the file; null or empty means there is none.
  void SetPath(const char* path);

  // When the file changed since the last call (the first call counts as a
  // change), rebuilds `settings` as `base` with the file's lines applied on
  // top (just `base` when the file is absent), warning through `warn` about
  // bad lines, and returns true. Returns false and leaves `settings` alone
  // when nothing changed or no file is set.
  bool Refresh(const CSystemCalls& calls, const CSettings& base, CSettings& settings, WarnFunction warn,
               void* context);

private:
  struct CSignature
  {
    bool m_exists = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_size = 0;
    struct timespec m_modified = {0, 0};
    struct timespec m_changed = {0, 0};
  };

  static bool Same(const CSignature& a, const CSignature& b);

  char m_path[PATH_MAX] = {0};
  bool m_seen = false;
  CSignature m_last;
  char m_text[kControlFileMaxBytes];
};

}  // namespace amlsim
