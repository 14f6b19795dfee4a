#include "app/captureloop.h"

#include "app/pacing.h"
#include "app/pixelfeed.h"
#include "capture/capturedevice.h"
#include "client/clientlibrary.h"
#include "flags/flagmanager.h"
#include "util/stop.h"
#include "util/util.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

namespace
{

const int kIdlePriority = 255;

// Runs iterations until a stop is requested (returns true) or a send fails
// (returns false, after reporting it). Opens the capture device into fd when
// it can; the caller closes it.
bool Capture(void* handle, unsigned char* frame, int& fd)
{
  int lastpriority = kIdlePriority;  // the driver left the connection at 255

  while (!g_stop)
  {
    int64_t start = GetTimeUs();

    if (fd == -1)
    {
      fd = OpenCaptureDevice(g_flagmanager.m_device);
      if (fd == -1)
      {
        sleep(1);
        continue;
      }
      printf("snapshot_fd(%d) \n", fd);
    }

    if (!ReadVideoStatus())
    {
      if (lastpriority != kIdlePriority)
        lumacast_setpriority(handle, kIdlePriority);
      sleep(1);
      lastpriority = kIdlePriority;
      continue;
    }

    if (SetCaptureSize(fd))
    {
      if (frame)
      {
        ReadFrame(fd, frame);
        FeedPixels(handle, frame);
      }
      else
      {
        fputs("no outputptr\n", stderr);
      }

      int priority = g_flagmanager.m_priority;
      if (lastpriority != priority)
        lumacast_setpriority(handle, priority);
      int sent = lumacast_sendrgb(handle, 1, nullptr);
      lastpriority = priority;
      if (!sent)
      {
        PrintError(LibraryText(lumacast_geterror(handle)));
        return false;
      }
    }

    int sleepus = PacingSleepUs(GetTimeUs() - start);
    if (sleepus > 0)
      usleep(sleepus);
  }
  return true;
}

}  // namespace

void RunCaptureLoop(void* handle)
{
  // Zero-filled once per run and reused for every frame; null when it could
  // not be had, which each capturing iteration reports.
  std::unique_ptr<unsigned char[]> frame(new (std::nothrow) unsigned char[kFrameBytes]());

  printf("Connection to lumacastd config: width(%d), height(%d)\n", kFrameWidth, kFrameHeight);
  lumacast_setscanrange(handle, kFrameWidth, kFrameHeight);

  int fd = -1;
  bool stopped = Capture(handle, frame.get(), fd);

  if (stopped)
    lumacast_setpriority(handle, kIdlePriority);
  lumacast_destroy(handle);
  if (fd != -1)
    close(fd);
  frame.reset();
}
