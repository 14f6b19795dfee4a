/*
 * Formats a request line on the stack and appends it to the trace file through the C library's own
 * open and close, if SetPath stored a path.
 */
#include "sim/amlogic/trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace amlsim
{

void CTrace::SetPath(const char* path)
{
  // A path too long for m_path leaves the trace off rather than truncated.
  m_path[0] = '\0';
  if (path != nullptr && strlen(path) < sizeof(m_path))
    strcpy(m_path, path);
}

void CTrace::Line(const CSystemCalls& calls, const char* format, ...)
{
  if (m_path[0] == '\0')
    return;
  int saved = errno;
  char line[PATH_MAX + 128];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof(line) - 1, format, arguments);
  va_end(arguments);
  if (length < 0)
    length = 0;
  // vsnprintf returns the untruncated length, which may exceed the buffer. The 40 bytes kept free
  // hold at most 37 characters of time, a terminator and the line feed.
  if (length > static_cast<int>(sizeof(line)) - 40)
    length = static_cast<int>(sizeof(line)) - 40;
  if (m_times)
  {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    length += snprintf(line + length, 38, " t=%lld.%06ld", static_cast<long long>(now.tv_sec),
                       static_cast<long>(now.tv_nsec / 1000));
  }
  line[length++] = '\n';
  int fd = calls.m_open(m_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0)
  {
    ssize_t written = write(fd, line, static_cast<size_t>(length));
    (void)written;
    calls.m_close(fd);
  }
  errno = saved;
}

}  // namespace amlsim
