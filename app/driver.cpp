#include "app/driver.h"

#include "app/captureloop.h"
#include "client/clientlibrary.h"
#include "client/lightoptions.h"
#include "flags/flagmanager.h"
#include "util/stop.h"
#include "util/util.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace
{

const int kConnectTimeoutUs = 5000000;
const int kIdlePriority = 255;
const unsigned kRetrySeconds = 10;

}  // namespace

void ListLibraryOptions()
{
  void* handle = lumacast_init();
  int count = lumacast_getnroptions(handle);
  for (int option = 0; option < count; option++)
    std::cout << LibraryText(lumacast_getoptiondescript(handle, option)) << "\n";
  lumacast_destroy(handle);
}

int RunConnectionLoop()
{
  for (;;)
  {
    if (g_stop)
    {
      fputs("Exiting\n", stdout);
      return 0;
    }

    void* handle = lumacast_init();
    printf("Connecting to lumacastd(%p)\n", handle);

    if (!lumacast_connect(handle, g_flagmanager.m_address, g_flagmanager.m_port, kConnectTimeoutUs) ||
        !lumacast_setpriority(handle, kIdlePriority))
    {
      PrintError(LibraryText(lumacast_geterror(handle)));
      fputs("Waiting 10 seconds before trying again\n", stdout);
      lumacast_destroy(handle);
      sleep(kRetrySeconds);
      continue;
    }

    fputs("Connection to lumacastd opened\n", stdout);

    try
    {
      ApplyLightOptions(handle);
    }
    catch (const std::string& error)
    {
      PrintError(error);
      // The program ends here; the handle still goes back to the library so
      // that the server sees an orderly close.
      lumacast_destroy(handle);
      return 1;
    }

    RunCaptureLoop(handle);  // gives the handle back before it returns
  }
}

void SignalHandler(int sig)
{
  if (sig != SIGTERM && sig != SIGINT)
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
  signal(SIGINT, SignalHandler);
  signal(SIGTERM, SignalHandler);
}
