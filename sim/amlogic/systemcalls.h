#pragma once
// The C library's own entry points for the calls the emulation stands in
// front of. The emulation reaches files (control file, trace, pattern file,
// the reserved descriptors) only through these, never through its own
// intercepting symbols.

#include <sys/types.h>

namespace amlsim
{

struct CSystemCalls
{
  int (*m_open)(const char* path, int flags, ...) = nullptr;
  int (*m_openat)(int dirfd, const char* path, int flags, ...) = nullptr;
  int (*m_close)(int fd) = nullptr;
  int (*m_ioctl)(int fd, unsigned long request, ...) = nullptr;
  ssize_t (*m_pread)(int fd, void* buffer, size_t count, off_t offset) = nullptr;
};

}  // namespace amlsim
