/* The floor of a frame: the least a program must do to take frames from the
 * Amlogic drivers and hand them to the light library ten times a second. The
 * same device requests, frame read, library calls and send as lumacast-aml
 * makes, paced on absolute deadlines of the monotonic clock, and nothing
 * else: no messages, no options, no reconnecting. Stops on SIGINT or SIGTERM.
 * The whole-frame benchmark runs it beside the daemon. */
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t g_stop = 0;

static void Stop(int sig)
{
  (void)sig;
  g_stop = 1;
}

int main(void)
{
  signal(SIGINT, Stop);
  signal(SIGTERM, Stop);
  void* library = dlopen("liblumacast.so", RTLD_NOW);
  if (!library)
    return 1;
  void* (*init)(void);
  int (*connect)(void*, const char*, int, int);
  int (*setpriority)(void*, int);
  void (*setscanrange)(void*, int, int);
  void (*addpixelxy)(void*, int, int, int*);
  int (*sendrgb)(void*, int, int*);
  void (*destroy)(void*);
  /* The POSIX way to turn dlsym's object pointer into a function pointer. */
  *(void**)&init = dlsym(library, "lumacast_init");
  *(void**)&connect = dlsym(library, "lumacast_connect");
  *(void**)&setpriority = dlsym(library, "lumacast_setpriority");
  *(void**)&setscanrange = dlsym(library, "lumacast_setscanrange");
  *(void**)&addpixelxy = dlsym(library, "lumacast_addpixelxy");
  *(void**)&sendrgb = dlsym(library, "lumacast_sendrgb");
  *(void**)&destroy = dlsym(library, "lumacast_destroy");
  if (!init || !connect || !setpriority || !setscanrange || !addpixelxy || !sendrgb || !destroy)
    return 1;

  void* handle = init();
  if (!connect(handle, NULL, -1, 5000000) || !setpriority(handle, 255))
    return 1;
  unsigned char* frame = calloc(160 * 160 * 3, 1);
  int capture = open("/dev/amvideocap0", O_RDWR);
  if (!frame || capture < 0)
    return 1;
  setscanrange(handle, 160, 160);
  int priority = 255;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);

  while (!g_stop)
  {
    int32_t status[2] = {1, 1};
    int video = open("/dev/amvideo", O_RDWR);
    if (video >= 0)
    {
      ioctl(video, 0x80085348UL, status);
      close(video);
    }
    if (status[0] == 0 && ioctl(capture, 0x40045602UL, 160UL) == 0 && ioctl(capture, 0x40045603UL, 160UL) == 0)
    {
      ssize_t got = pread(capture, frame, 160 * 160 * 3, 0); /* a short read still sends */
      (void)got;
      int rgb[3];
      for (int y = 159; y >= 0; y--)
      {
        const unsigned char* pixel = frame + y * 480;
        for (int x = 0; x < 160; x++, pixel += 3)
        {
          rgb[0] = pixel[2];
          rgb[1] = pixel[1];
          rgb[2] = pixel[0];
          addpixelxy(handle, x, y, rgb);
        }
      }
      if (priority != 128)
        setpriority(handle, priority = 128);
      if (!sendrgb(handle, 1, NULL))
        break;
    }
    /* The next deadline from the last; a missed one starts a new schedule. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    deadline.tv_nsec += 100000000;
    if (deadline.tv_nsec >= 1000000000)
    {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000;
    }
    if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
      deadline = now;
    else
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL);
  }

  setpriority(handle, 255);
  destroy(handle);
  close(capture);
  free(frame);
  return 0;
}
