#include "capture/videostatus.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace
{

CVideoStatus g_videostatus;

// Issues one status request on fd. The storage is preset to a non-zero value,
// so a request that writes nothing is answered "no video". Returns the
// request's result; `error` is errno after a result of -1, `shown` whether
// the request succeeded with the value 0.
int AskStatus(int fd, unsigned long request, bool& shown, int& error)
{
  // Room for the 8-byte value; either request writes the status as a 32-bit
  // integer into the first four bytes.
  int32_t storage[2] = {1, 1};
  int ret = ioctl(fd, request, storage);
  error = ret == -1 ? errno : 0;
  shown = ret != -1 && storage[0] == 0;
  return ret;
}

// The answer of a driver that does not know the request number.
bool UnknownRequest(int ret, int error)
{
  return ret == -1 && (error == EINVAL || error == ENOTTY);
}

}  // namespace

bool CVideoStatus::Read()
{
  int fd = open(kVideoDevicePath, O_RDWR);
  if (fd == -1)
    return false;
  unsigned long first = m_intfirst ? kVideoStatusRequestInt : kVideoStatusRequest;
  unsigned long other = m_intfirst ? kVideoStatusRequest : kVideoStatusRequestInt;
  bool shown = false;
  int error = 0;
  int ret = AskStatus(fd, first, shown, error);
  if (UnknownRequest(ret, error))
  {
    // Kernels of 4.9 and later know only the 4-byte request (3.14 only the
    // 8-byte one): without this question the lights would never follow the
    // picture there.
    ret = AskStatus(fd, other, shown, error);
    if (ret == 0)
      m_intfirst = other == kVideoStatusRequestInt;
  }
  close(fd);
  return shown;
}

bool ReadVideoStatus()
{
  return g_videostatus.Read();
}
