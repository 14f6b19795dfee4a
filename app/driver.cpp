#include "app/driver.h"

#include "app/captureloop.h"
#include "app/statuspublisher.h"
#include "client/clienthandle.h"
#include "client/clientlibrary.h"
#include "client/lightoptions.h"
#include "flags/flagmanager.h"
#include "util/stop.h"
#include "util/stopsleep.h"
#include "util/util.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

namespace
{

const int kConnectTimeoutUs = 5000000;
static_assert(kRetryUs == 10 * 1000000LL, "the waiting line names the wait");

// After a failed attempt: writes the waiting line and waits kRetryUs, ended
// at once by a stop. When a stop was requested already (during the attempt),
// it does neither, and the loop's next test of the stop flag ends the run.
void WaitBeforeTryingAgain()
{
  // No stop can slip in between the test and the wait; a status request
  // gets in during the wait only.
  CStopSignalsHeld held(kStatusRequestSignal);
  if (g_stop)
    return;
  fputs("Waiting 10 seconds before trying again\n", stdout);
  g_status.Wait(held, GetTimeUs(), kRetryUs);
}

}  // namespace

void ListLibraryOptions()
{
  CClientHandle handle;
  int count = lumacast_getnroptions(handle.Get());
  for (int option = 0; option < count; option++)
    std::cout << LibraryText(lumacast_getoptiondescript(handle.Get(), option)) << "\n";
}

int RunConnectionLoop()
{
  // A connection that delivered frames and then failed is followed by a new
  // attempt at once, so a restarted server gets its lights back without
  // delay; but at most once per kRetryUs. A server that drops every
  // connection after a frame or two would otherwise have the daemon reconnect
  // ten times a second, a busy loop that fills the journal.
  int64_t lastimmediate = GetTimeUs() - kRetryUs;

  for (;;)
  {
    if (g_stop)
    {
      g_status.Enter(EStatusState::Stopped);
      fputs("Exiting\n", stdout);
      return 0;
    }

    g_status.Enter(EStatusState::Connecting);
    CClientHandle handle;
    printf("Connecting to lumacastd(%p)\n", handle.Get());

    if (!lumacast_connect(handle.Get(), g_flagmanager.m_address, g_flagmanager.m_port, kConnectTimeoutUs) ||
        !lumacast_setpriority(handle.Get(), kIdlePriority))
    {
      std::string error = LibraryText(lumacast_geterror(handle.Get()));
      PrintError(error);
      g_status.Enter(EStatusState::Connecting, "connect", "", error.c_str());
      handle.Reset();
      WaitBeforeTryingAgain();
      continue;
    }

    fputs("Connection to lumacastd opened\n", stdout);

    std::string option;
    try
    {
      ApplyLightOptions(handle.Get(), &option);
    }
    catch (const std::string& error)
    {
      PrintError(error);
      g_status.Enter(EStatusState::Library, "option", option.c_str(), error.c_str());
      // The program ends here; the handle still goes back to the library (as
      // it goes) so that the server sees an orderly close.
      return 1;
    }

    // The capture loop gives the handle back before it returns. A connection
    // whose first send fails counts as a failed attempt: a server that takes
    // connections but fails every frame must not be reconnected to in a busy
    // loop.
    ECaptureEnd end = RunCaptureLoop(std::move(handle));
    if (end == ECaptureEnd::SendFailed)
    {
      int64_t now = GetTimeUs();
      if (now - lastimmediate >= kRetryUs)
      {
        lastimmediate = now;
        continue;
      }
    }
    // FirstSendFailed falls through to this wait, as does a SendFailed within kRetryUs of the last reconnect.
    if (end != ECaptureEnd::Stopped)
      WaitBeforeTryingAgain();
  }
}

void SignalHandler(int sig)
{
  if (!IsStopSignal(sig))
    return;

  int savederrno = errno;
  static const char message[] = "caught SIGTERM\n";
  ssize_t written = write(STDERR_FILENO, message, sizeof(message) - 1);
  (void)written;
  g_stop = 1;
  errno = savederrno;
}

void InstallSignalHandlers()
{
  for (int sig : kStopSignals)
    signal(sig, SignalHandler);
}
