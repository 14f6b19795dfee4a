/*
 * Wraps the capture device's system calls: the size requests and the frame read report failures to
 * standard error, and a flag shared by ReadFrame and DecideFrameMarks turns the progress dots on
 * or off.
 */
#include "capture/capturedevice.h"

#include "util/util.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace
{

bool g_framemarks = true;

}  // namespace

int OpenCaptureDevice(const std::string& path)
{
  return open(path.c_str(), O_RDWR);
}

bool SetCaptureSize(int fd)
{
  int widthret = ioctl(fd, kFrameWidthRequest, static_cast<unsigned long>(kFrameWidth));
  // Saved at once, before the message or the next ioctl can change it.
  int widtherrno = errno;
  if (widthret != 0)
    WriteStderr("Error setting frame width (ret: %d errno: %d)\n", widthret, widtherrno);
  int heightret = ioctl(fd, kFrameHeightRequest, static_cast<unsigned long>(kFrameHeight));
  int heighterrno = errno;
  if (heightret != 0)
    WriteStderr("Error setting frame height (ret: %d errno: %d)\n", heightret, heighterrno);
  return widthret == 0 && heightret == 0;
}

void ReadFrame(int fd, unsigned char* buffer)
{
  ssize_t result = pread(fd, buffer, kFrameBytes, 0);
  // Both sides are signed, so -1 counts as short too.
  if (result < kFrameBytes)
    WriteStderr("frame read returned %d\n", static_cast<int>(result));
  if (g_framemarks)
    fputs(".", stderr);
}

void DecideFrameMarks()
{
  g_framemarks = isatty(STDERR_FILENO) == 1;
}
