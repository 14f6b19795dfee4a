#include "util/filedescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

CFileDescriptor::~CFileDescriptor()
{
  Reset();
}

void CFileDescriptor::Reset(int fd)
{
  if (m_fd >= 0 && m_fd != fd)
    close(m_fd);
  m_fd = fd;
}

CFileDescriptor& CFileDescriptor::operator=(CFileDescriptor&& other) noexcept
{
  if (this != &other)
    Reset(other.Release());
  return *this;
}

int CFileDescriptor::Release()
{
  int fd = m_fd;
  m_fd = -1;
  return fd;
}

void OpenClosedStandardDescriptors()
{
  const int kModes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
  for (int fd = 0; fd <= 2; fd++)
  {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free descriptor is fd itself: those below are open by now.
    int opened = open("/dev/null", kModes[fd] | O_NOCTTY);
    if (opened >= 0 && opened != fd)
    {
      dup2(opened, fd);
      close(opened);
    }
  }
}
