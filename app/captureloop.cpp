#include "app/captureloop.h"

#include "client/clientlibrary.h"
#include "util/stop.h"

#include <unistd.h>

void RunCaptureLoop(void* handle)
{
  while (!g_stop)
    sleep(1);

  lumacast_setpriority(handle, 255);
  lumacast_destroy(handle);
}
