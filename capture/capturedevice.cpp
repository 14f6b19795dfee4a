#include "capture/capturedevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

int OpenCaptureDevice(const std::string& path)
{
  return open(path.c_str(), O_RDWR);
}

bool ReadVideoStatus()
{
  int fd = open(kVideoDevicePath, O_RDWR);
  if (fd == -1)
    return false;
  // The result of the request is not examined. The storage is preset to a
  // non-zero value, so a failed request, which writes nothing, is answered
  // "no video".
  int32_t status[2] = {1, 1};
  ioctl(fd, kVideoStatusRequest, status);
  close(fd);
  int32_t value = 0;
  memcpy(&value, status, sizeof(value));
  return value == 0;
}

bool SetCaptureSize(int fd)
{
  int widthret = ioctl(fd, kFrameWidthRequest, static_cast<unsigned long>(kFrameWidth));
  int widtherrno = errno;
  if (widthret != 0)
    fprintf(stderr, "Error setting frame width (ret: %d errno: %d)\n", widthret, widtherrno);
  int heightret = ioctl(fd, kFrameHeightRequest, static_cast<unsigned long>(kFrameHeight));
  int heighterrno = errno;
  if (heightret != 0)
    fprintf(stderr, "Error setting frame height (ret: %d errno: %d)\n", heightret, heighterrno);
  return widthret == 0 && heightret == 0;
}

void ReadFrame(int fd, unsigned char* buffer)
{
  ssize_t result = pread(fd, buffer, kFrameBytes, 0);
  if (result < kFrameBytes)
    fprintf(stderr, "frame read returned %d\n", static_cast<int>(result));
  fputs(".", stderr);
}
