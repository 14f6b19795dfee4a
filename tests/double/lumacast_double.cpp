// A scripted stand-in for liblumacast.so, used only by the daemon's tests.
//
// Every call is appended as one line to the file named by LUMACAST_DOUBLE_LOG
// (flushed at once). Results come from the key=value lines of the file named
// by LUMACAST_DOUBLE_SCRIPT, read once when the library is loaded:
//   connect_fail=N        the first N connects fail (connect_error=TEXT)
//   connect_delay_ms=N    each connect takes N ms before answering
//   priority_fail=N       the first N setpriority calls fail (priority_error=TEXT)
//   lights=a,b,c          the lights reported after connecting
//   nrlights=N            getnrlights reports N after connecting, whatever
//                         the lights; those beyond the lights list are
//                         called light<index>
//   options=d1|d2         the option descriptions
//   refuse_option=NAME    setoption of NAME fails (refuse_error=TEXT)
//   send_fail_at=K,L,...  the K-th, L-th, ... sendrgb of the process fail
//                         (send_error=TEXT)
//   send_fail_from=K      every sendrgb from the K-th of the process on fails
//   null_texts=1          geterror, getlightname, getoptiondescript and
//                         getoption return null pointers
//   pixel_dump=PATH       each sendrgb writes the frame as raw RGB bytes in
//                         row-major order (scan range width x height)
// With the allocation counter preloaded, each sendrgb line carries the
// process's allocation count so far (allocs=N).
// Built with LUMACAST_DOUBLE_OMIT=n, the library lacks the n-th entry point
// (1 to 16, in the order the daemon looks them up).

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifndef LUMACAST_DOUBLE_OMIT
#define LUMACAST_DOUBLE_OMIT 0
#endif

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

struct CScript
{
  int connectfail = 0;
  std::string connecterror = "connection refused by the test double";
  int connectdelayms = 0;
  int priorityfail = 0;
  std::string priorityerror = "priority refused by the test double";
  std::vector<std::string> lights;
  bool hasnrlights = false;
  long long nrlights = 0;
  std::vector<std::string> options;
  std::string refuseoption;
  std::string refuseerror = "option refused by the test double";
  std::vector<int> sendfailat;
  int sendfailfrom = 0;
  std::string senderror = "send failed in the test double";
  std::string pixeldump;
  bool nulltexts = false;
};

std::vector<std::string> Split(const std::string& text, char separator)
{
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;)
  {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      return parts;
    start = end + 1;
  }
}

CScript ReadScript()
{
  CScript script;
  const char* path = getenv("LUMACAST_DOUBLE_SCRIPT");
  if (!path)
    return script;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line))
  {
    size_t equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "connect_fail")
      script.connectfail = atoi(value.c_str());
    else if (key == "connect_error")
      script.connecterror = value;
    else if (key == "connect_delay_ms")
      script.connectdelayms = atoi(value.c_str());
    else if (key == "priority_fail")
      script.priorityfail = atoi(value.c_str());
    else if (key == "priority_error")
      script.priorityerror = value;
    else if (key == "lights")
      script.lights = Split(value, ',');
    else if (key == "nrlights")
    {
      script.hasnrlights = true;
      script.nrlights = atoll(value.c_str());
    }
    else if (key == "options")
      script.options = Split(value, '|');
    else if (key == "refuse_option")
      script.refuseoption = value;
    else if (key == "refuse_error")
      script.refuseerror = value;
    else if (key == "send_fail_at")
    {
      for (const std::string& number : Split(value, ','))
        script.sendfailat.push_back(atoi(number.c_str()));
    }
    else if (key == "send_fail_from")
      script.sendfailfrom = atoi(value.c_str());
    else if (key == "send_error")
      script.senderror = value;
    else if (key == "pixel_dump")
      script.pixeldump = value;
    else if (key == "null_texts")
      script.nulltexts = value == "1";
  }
  return script;
}

const CScript& Script()
{
  static const CScript script = ReadScript();
  return script;
}

struct CCounters
{
  int connects = 0;
  int priorities = 0;
  int sends = 0;
};
CCounters g_counters;

struct CHandle
{
  bool connected = false;
  std::string error;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> frame;  // RGB, row-major, sized at setscanrange
  long pixels = 0;
  bool inorder = true;  // calls so far went rows bottom-up, columns left to right
  long expected = 0;    // index of the next pixel in that order
};

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
  static int fd = -2;
  if (fd == -2)
  {
    const char* path = getenv("LUMACAST_DOUBLE_LOG");
    fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  if (fd < 0)
    return;
  char line[1024];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof(line) - 1, format, args);
  va_end(args);
  if (length < 0)
    return;
  if (length > static_cast<int>(sizeof(line)) - 2)
    length = sizeof(line) - 2;
  line[length++] = '\n';
  ssize_t written = write(fd, line, length);
  (void)written;
}

CHandle* H(void* handle)
{
  return static_cast<CHandle*>(handle);
}

}  // namespace

#if LUMACAST_DOUBLE_OMIT != 1
EXPORT void* lumacast_init()
{
  CHandle* handle = new CHandle;
  Log("init %p", static_cast<void*>(handle));
  return handle;
}
#endif

#if LUMACAST_DOUBLE_OMIT != 2
EXPORT void lumacast_destroy(void* handle)
{
  Log("destroy %p", handle);
  delete H(handle);
}
#endif

#if LUMACAST_DOUBLE_OMIT != 3
EXPORT int lumacast_connect(void* handle, const char* address, int port, int usectimeout)
{
  Log("connect %s %d %d", address ? address : "(null)", port, usectimeout);
  if (Script().connectdelayms > 0)
  {
    // Sleeps the whole delay even when a signal interrupts it, as a slow
    // connect would.
    struct timespec left = {Script().connectdelayms / 1000, (Script().connectdelayms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0)
    {
    }
  }
  if (++g_counters.connects <= Script().connectfail)
  {
    H(handle)->error = Script().connecterror;
    return 0;
  }
  H(handle)->connected = true;
  return 1;
}
#endif

#if LUMACAST_DOUBLE_OMIT != 4
EXPORT int lumacast_setpriority(void* handle, int priority)
{
  Log("setpriority %d", priority);
  if (++g_counters.priorities <= Script().priorityfail)
  {
    H(handle)->error = Script().priorityerror;
    return 0;
  }
  return 1;
}
#endif

#if LUMACAST_DOUBLE_OMIT != 5
EXPORT const char* lumacast_geterror(void* handle)
{
  Log("geterror");
  if (Script().nulltexts)
    return nullptr;
  return H(handle)->error.c_str();
}
#endif

#if LUMACAST_DOUBLE_OMIT != 6
EXPORT int lumacast_getnrlights(void* handle)
{
  Log("getnrlights");
  if (!H(handle)->connected)
    return 0;
  return Script().hasnrlights ? static_cast<int>(Script().nrlights) : static_cast<int>(Script().lights.size());
}
#endif

#if LUMACAST_DOUBLE_OMIT != 7
EXPORT const char* lumacast_getlightname(void*, int light)
{
  Log("getlightname %d", light);
  if (Script().nulltexts)
    return nullptr;
  if (light >= 0 && light < static_cast<int>(Script().lights.size()))
    return Script().lights[light].c_str();
  if (!Script().hasnrlights || light < 0)
    return "";
  static std::string name;
  name = "light" + std::to_string(light);
  return name.c_str();
}
#endif

#if LUMACAST_DOUBLE_OMIT != 8
EXPORT int lumacast_getnroptions(void*)
{
  Log("getnroptions");
  return static_cast<int>(Script().options.size());
}
#endif

#if LUMACAST_DOUBLE_OMIT != 9
EXPORT const char* lumacast_getoptiondescript(void*, int option)
{
  Log("getoptiondescript %d", option);
  if (Script().nulltexts)
    return nullptr;
  if (option < 0 || option >= static_cast<int>(Script().options.size()))
    return "";
  return Script().options[option].c_str();
}
#endif

#if LUMACAST_DOUBLE_OMIT != 10
EXPORT int lumacast_setoption(void* handle, int light, const char* option)
{
  Log("setoption %d %s", light, option);
  const std::string& refused = Script().refuseoption;
  if (!refused.empty() && strncmp(option, refused.c_str(), refused.size()) == 0 && option[refused.size()] == ' ')
  {
    H(handle)->error = Script().refuseerror;
    return 0;
  }
  return 1;
}
#endif

#if LUMACAST_DOUBLE_OMIT != 11
EXPORT const char* lumacast_getoption(void*, int, const char*)
{
  Log("getoption");
  return Script().nulltexts ? nullptr : "";
}
#endif

#if LUMACAST_DOUBLE_OMIT != 12
EXPORT void lumacast_setscanrange(void* handle, int width, int height)
{
  Log("setscanrange %d %d", width, height);
  CHandle* h = H(handle);
  h->width = width;
  h->height = height;
  h->frame.assign(static_cast<size_t>(width) * height * 3, 0);
}
#endif

#if LUMACAST_DOUBLE_OMIT != 13
EXPORT void lumacast_addpixel(void*, int*)
{
  Log("addpixel");
}
#endif

#if LUMACAST_DOUBLE_OMIT != 14
EXPORT void lumacast_addpixelxy(void* handle, int x, int y, int* rgb)
{
  CHandle* h = H(handle);
  long expectedx = h->expected % h->width;
  long expectedy = h->height - 1 - h->expected / h->width;
  if (x != expectedx || y != expectedy)
    h->inorder = false;
  h->expected++;
  h->pixels++;
  if (x >= 0 && x < h->width && y >= 0 && y < h->height)
  {
    unsigned char* pixel = &h->frame[(static_cast<size_t>(y) * h->width + x) * 3];
    for (int i = 0; i < 3; i++)
      pixel[i] = static_cast<unsigned char>(rgb[i]);
  }
}
#endif

#if LUMACAST_DOUBLE_OMIT != 15
EXPORT int lumacast_sendrgb(void* handle, int send, int* outputrgb)
{
  CHandle* h = H(handle);
  bool complete = h->pixels == static_cast<long>(h->width) * h->height;
  static long (*allocations)() = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "allocspy_count"));
  Log("sendrgb %d %s pixels=%ld order=%s allocs=%ld", send, outputrgb ? "ptr" : "null", h->pixels,
      complete && h->inorder ? "ok" : "other", allocations ? allocations() : -1L);
  if (!Script().pixeldump.empty())
  {
    int fd = open(Script().pixeldump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
      ssize_t written = write(fd, h->frame.data(), h->frame.size());
      (void)written;
      close(fd);
    }
  }
  h->pixels = 0;
  h->expected = 0;
  h->inorder = true;
  int count = ++g_counters.sends;
  const std::vector<int>& failing = Script().sendfailat;
  bool fails = std::find(failing.begin(), failing.end(), count) != failing.end() ||
               (Script().sendfailfrom > 0 && count >= Script().sendfailfrom);
  if (fails)
  {
    h->error = Script().senderror;
    return 0;
  }
  return 1;
}
#endif

#if LUMACAST_DOUBLE_OMIT != 16
EXPORT int lumacast_ping(void*)
{
  Log("ping");
  return 1;
}
#endif
