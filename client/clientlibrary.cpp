/*
 * Loads liblumacast.so at run time and points one function pointer at each entry point the daemon
 * calls. BindClientLibrary closes an earlier library, opens the new one and walks a table of
 * names, storing what it finds. The pointers are process-wide and start as null, so a bind must
 * have returned the empty text before they are called, unless a test has set them. LibraryText
 * guards the texts that come back through them.
 */
#include "client/clientlibrary.h"

#include <dlfcn.h>

void* p_lumacast = nullptr;

void* (*lumacast_init)() = nullptr;
void (*lumacast_destroy)(void* handle) = nullptr;
int (*lumacast_connect)(void* handle, const char* address, int port, int usectimeout) = nullptr;
int (*lumacast_setpriority)(void* handle, int priority) = nullptr;
const char* (*lumacast_geterror)(void* handle) = nullptr;
int (*lumacast_getnrlights)(void* handle) = nullptr;
const char* (*lumacast_getlightname)(void* handle, int light) = nullptr;
int (*lumacast_getnroptions)(void* handle) = nullptr;
const char* (*lumacast_getoptiondescript)(void* handle, int option) = nullptr;
int (*lumacast_setoption)(void* handle, int light, const char* option) = nullptr;
void (*lumacast_setscanrange)(void* handle, int width, int height) = nullptr;
void (*lumacast_addpixelxy)(void* handle, int x, int y, int* rgb) = nullptr;
int (*lumacast_sendrgb)(void* handle, int send, int* outputrgb) = nullptr;

namespace
{

// Where each entry point goes; null for those looked up only to make sure the
// library is complete.
struct CEntryPoint
{
  const char* name;
  void** target;
};

// dlsym yields a void*, so the table keeps the address of each typed pointer as void**; one loop
// can then fill pointers of different signatures.
template <typename T>
void** Slot(T*& pointer)
{
  return reinterpret_cast<void**>(&pointer);
}

}  // namespace

const char* LibraryText(const char* text)
{
  return text ? text : "";
}

std::string BindClientLibrary()
{
  if (p_lumacast)
  {
    dlclose(p_lumacast);
    p_lumacast = nullptr;
  }

  p_lumacast = dlopen("liblumacast.so", RTLD_NOW);
  if (!p_lumacast)
  {
    const char* error = dlerror();
    return error ? error : "liblumacast.so could not be loaded";
  }

  const CEntryPoint entrypoints[] = {
    {"lumacast_init", Slot(lumacast_init)},
    {"lumacast_destroy", Slot(lumacast_destroy)},
    {"lumacast_connect", Slot(lumacast_connect)},
    {"lumacast_setpriority", Slot(lumacast_setpriority)},
    {"lumacast_geterror", Slot(lumacast_geterror)},
    {"lumacast_getnrlights", Slot(lumacast_getnrlights)},
    {"lumacast_getlightname", Slot(lumacast_getlightname)},
    {"lumacast_getnroptions", Slot(lumacast_getnroptions)},
    {"lumacast_getoptiondescript", Slot(lumacast_getoptiondescript)},
    {"lumacast_setoption", Slot(lumacast_setoption)},
    {"lumacast_getoption", nullptr},
    {"lumacast_setscanrange", Slot(lumacast_setscanrange)},
    {"lumacast_addpixel", nullptr},
    {"lumacast_addpixelxy", Slot(lumacast_addpixelxy)},
    {"lumacast_sendrgb", Slot(lumacast_sendrgb)},
    {"lumacast_ping", nullptr},
  };

  dlerror();  // clear any earlier text
  // The first failed lookup ends the bind: pointers earlier in the table are already stored, later
  // ones keep their former value, and p_lumacast stays set until the next bind closes it.
  for (const CEntryPoint& entrypoint : entrypoints)
  {
    void* symbol = dlsym(p_lumacast, entrypoint.name);
    // The error text decides, not the symbol, because dlsym may return null for a symbol that
    // exists. Reading it also clears it for the next round.
    const char* error = dlerror();
    if (error && *error)
      return error;
    if (entrypoint.target)
      *entrypoint.target = symbol;
  }
  return "";
}
