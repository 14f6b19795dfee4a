/* A stand-in liblumacast.so for the whole-frame benchmark: every entry point
 * the daemon binds, doing as little as a light library can. The pixel entry
 * point does nothing, and a send is one write of the colour of its one light
 * to /dev/null, so what a program that uses it costs per frame is its own.
 *
 * Environment, read at connect:
 *   NULLLIGHT_FRAMES=N  the N-th send raises SIGTERM in the process, which
 *                       then stops as on any SIGTERM (0 or unset: never)
 *   NULLLIGHT_TIMES=P   at destroy, the monotonic time of every send (up to
 *                       the first 100,000) is written to P, one a line, in
 *                       nanoseconds
 */
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))
#define MAX_SENDS 100000

struct handle
{
  int fd;
  long frames;
  long sends;
};

static struct handle g_handle = {-1, 0, 0};
static int64_t g_sendtimes[MAX_SENDS];

EXPORT void* lumacast_init(void)
{
  return &g_handle;
}

EXPORT void lumacast_destroy(void* handle)
{
  struct handle* h = handle;
  const char* path = getenv("NULLLIGHT_TIMES");
  FILE* times = path ? fopen(path, "we") : NULL;
  if (times)
  {
    for (long i = 0; i < h->sends && i < MAX_SENDS; i++)
      fprintf(times, "%lld\n", (long long)g_sendtimes[i]);
    fclose(times);
  }
  if (h->fd >= 0)
    close(h->fd);
  h->fd = -1;
}

EXPORT int lumacast_connect(void* handle, const char* address, int port, int usectimeout)
{
  struct handle* h = handle;
  const char* frames = getenv("NULLLIGHT_FRAMES");
  (void)address;
  (void)port;
  (void)usectimeout;
  h->frames = frames ? atol(frames) : 0;
  h->fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return h->fd >= 0;
}

EXPORT int lumacast_setpriority(void* handle, int priority)
{
  (void)handle;
  return priority >= 0 && priority <= 255;
}

EXPORT const char* lumacast_geterror(void* handle)
{
  (void)handle;
  return "";
}

EXPORT int lumacast_getnrlights(void* handle)
{
  (void)handle;
  return 1;
}

EXPORT const char* lumacast_getlightname(void* handle, int light)
{
  (void)handle;
  return light == 0 ? "all" : "";
}

EXPORT int lumacast_getnroptions(void* handle)
{
  (void)handle;
  return 0;
}

EXPORT const char* lumacast_getoptiondescript(void* handle, int option)
{
  (void)handle;
  (void)option;
  return "";
}

EXPORT int lumacast_setoption(void* handle, int light, const char* option)
{
  (void)handle;
  (void)light;
  (void)option;
  return 0;
}

EXPORT const char* lumacast_getoption(void* handle, int light, const char* option)
{
  (void)handle;
  (void)light;
  (void)option;
  return "";
}

EXPORT void lumacast_setscanrange(void* handle, int width, int height)
{
  (void)handle;
  (void)width;
  (void)height;
}

EXPORT void lumacast_addpixel(void* handle, int* rgb)
{
  (void)handle;
  (void)rgb;
}

EXPORT void lumacast_addpixelxy(void* handle, int x, int y, int* rgb)
{
  (void)handle;
  (void)x;
  (void)y;
  (void)rgb;
}

EXPORT int lumacast_sendrgb(void* handle, int send, int* outputrgb)
{
  struct handle* h = handle;
  static const unsigned char colour[3] = {0, 0, 0};
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (h->sends < MAX_SENDS)
    g_sendtimes[h->sends] = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
  h->sends++;
  if (outputrgb)
    outputrgb[0] = outputrgb[1] = outputrgb[2] = 0;
  if (send && write(h->fd, colour, sizeof colour) != (ssize_t)sizeof colour)
    return 0;
  if (h->frames > 0 && h->sends == h->frames)
    raise(SIGTERM);
  return 1;
}

EXPORT int lumacast_ping(void* handle)
{
  (void)handle;
  return 1;
}
