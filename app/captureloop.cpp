#include "app/captureloop.h"

#include "app/pacing.h"
#include "app/pixelfeed.h"
#include "app/statuspublisher.h"
#include "capture/capturedevice.h"
#include "client/clientlibrary.h"
#include "flags/flagmanager.h"
#include "util/filedescriptor.h"
#include "util/stop.h"
#include "util/stopsleep.h"
#include "util/util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace
{

const int64_t kPollUs = 1000000;

// Runs iterations until a stop is requested or a send fails (reported here).
// Opens the capture device into `device` when it can; the device stays open
// until `device` goes. The stop signals are held (`held`) throughout and let
// in only by its waits, so that a frame costs no change of the signal mask.
ECaptureEnd Capture(void* handle, unsigned char* frame, CFileDescriptor& device, CStopSignalsHeld& held)
{
  int lastpriority = kIdlePriority;  // the driver left the connection at it
  bool delivered = false;            // a send of this connection has succeeded
  CFrameSchedule schedule;

  while (!g_stop)
  {
    int64_t start = schedule.Start(GetTimeUs());

    if (!device.IsOpen())
    {
      device.Reset(OpenCaptureDevice(g_flagmanager.m_device));
      if (!device.IsOpen())
      {
        int openerrno = errno;
        const char* name = strerrorname_np(openerrno);
        g_status.Enter(EStatusState::WaitingDevice, name ? name : "", "", strerror(openerrno));
        schedule.Drop();
        g_status.Wait(held, GetTimeUs(), kPollUs);
        continue;
      }
      printf("snapshot_fd(%d) \n", device.Get());
    }

    if (!ReadVideoStatus())
    {
      if (lastpriority != kIdlePriority)
        lumacast_setpriority(handle, kIdlePriority);
      g_status.Enter(EStatusState::NoVideo);
      schedule.Drop();
      g_status.Wait(held, GetTimeUs(), kPollUs);
      lastpriority = kIdlePriority;
      continue;
    }

    if (SetCaptureSize(device.Get()))
    {
      if (frame)
      {
        ReadFrame(device.Get(), frame);
        g_status.FrameRead(start);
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
        std::string error = LibraryText(lumacast_geterror(handle));
        PrintError(error);
        g_status.Enter(EStatusState::Connecting, "send", "", error.c_str());
        return delivered ? ECaptureEnd::SendFailed : ECaptureEnd::FirstSendFailed;
      }
      delivered = true;
      g_status.FrameSent(start);
    }

    // Always a wait, if only of 0: the one place where a stop signal or a
    // status request that came during the frame gets in.
    int64_t now = GetTimeUs();
    g_status.Wait(held, now, schedule.Wait(start, now));
  }
  return ECaptureEnd::Stopped;
}

}  // namespace

ECaptureEnd RunCaptureLoop(CClientHandle handle)
{
  // Zero-filled once per run and reused for every frame; null when it could
  // not be had, which each capturing iteration reports.
  std::unique_ptr<unsigned char[]> frame(new (std::nothrow) unsigned char[kFrameBytes]());

  printf("Connection to lumacastd config: width(%d), height(%d)\n", kFrameWidth, kFrameHeight);
  lumacast_setscanrange(handle.Get(), kFrameWidth, kFrameHeight);

  // Declared after the frame buffer: when the run ends the handle goes back
  // first (below), then the device is closed, then the buffer released.
  CFileDescriptor device;
  ECaptureEnd end;
  g_status.SetFrameBuffer(frame.get());
  {
    // A stop signal that came after the last wait is let in when this goes,
    // and the rest of the run's end sees signals at once, as the driver does.
    // A status request gets in during the waits only.
    CStopSignalsHeld held(kStatusRequestSignal);
    end = Capture(handle.Get(), frame.get(), device, held);
  }
  g_status.SetFrameBuffer(nullptr);

  if (end == ECaptureEnd::Stopped)
    lumacast_setpriority(handle.Get(), kIdlePriority);
  handle.Reset();
  return end;
}
