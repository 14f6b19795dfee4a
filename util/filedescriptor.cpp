#include "util/filedescriptor.h"

#include <unistd.h>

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
