// The C entry points of liblumacast.so: each checks the handle and hands the
// call to its CLightClient. Only these functions are exported.
#include "sim/lumacast/lumacast.h"

#include "sim/lumacast/lightclient.h"
#include "sim/lumacast/lightoptions.h"

#include <new>

// extern "C" keeps the names unmangled for C callers and dlsym; the default visibility keeps them
// exported even when the rest of the library is built hidden.
#define LUMACAST_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
// The cast checks nothing, so the handle must be null or a live pointer from lumacast_init.
CLightClient* Client(void* handle)
{
  return static_cast<CLightClient*>(handle);
}
}  // namespace

LUMACAST_EXPORT void* lumacast_init(void)
{
  // With nothrow, running out of memory for the client gives a null handle instead of an
  // exception, which a C caller could not catch.
  return new (std::nothrow) CLightClient();
}

LUMACAST_EXPORT void lumacast_destroy(void* handle)
{
  // Deleting null does nothing, so this needs no check of its own. The handle and any text
  // obtained from it are dead afterwards.
  delete Client(handle);
}

LUMACAST_EXPORT int lumacast_connect(void* handle, const char* address, int port, int usectimeout)
{
  return handle ? Client(handle)->Connect(address, port, usectimeout) : 0;
}

LUMACAST_EXPORT int lumacast_setpriority(void* handle, int priority)
{
  return handle ? Client(handle)->SetPriority(priority) : 0;
}

LUMACAST_EXPORT const char* lumacast_geterror(void* handle)
{
  // A null handle has no client to keep an error in, so a fixed text stands in and callers can
  // print the result unchecked.
  return handle ? Client(handle)->GetError() : "no handle";
}

LUMACAST_EXPORT int lumacast_getnrlights(void* handle)
{
  return handle ? Client(handle)->GetNrLights() : 0;
}

LUMACAST_EXPORT const char* lumacast_getlightname(void* handle, int light)
{
  return handle ? Client(handle)->GetLightName(light) : "";
}

// The handle is ignored because the options are a fixed table, so this and the descriptions work
// with a null handle and before any connection.
LUMACAST_EXPORT int lumacast_getnroptions(void*)
{
  return OptionCount();
}

LUMACAST_EXPORT const char* lumacast_getoptiondescript(void*, int option)
{
  return OptionDescription(option);
}

LUMACAST_EXPORT int lumacast_setoption(void* handle, int light, const char* option)
{
  return handle ? Client(handle)->SetOption(light, option) : 0;
}

LUMACAST_EXPORT const char* lumacast_getoption(void* handle, int light, const char* option)
{
  return handle ? Client(handle)->GetOption(light, option) : "";
}

LUMACAST_EXPORT void lumacast_setscanrange(void* handle, int width, int height)
{
  if (handle)
    Client(handle)->SetScanRange(width, height);
}

// rgb is not const here, but AddPixel takes it as const int*, so the caller's pixel is only read.
LUMACAST_EXPORT void lumacast_addpixel(void* handle, int* rgb)
{
  if (handle)
    Client(handle)->AddPixel(rgb);
}

LUMACAST_EXPORT void lumacast_addpixelxy(void* handle, int x, int y, int* rgb)
{
  if (handle)
    Client(handle)->AddPixelXY(x, y, rgb);
}

LUMACAST_EXPORT int lumacast_sendrgb(void* handle, int send, int* outputrgb)
{
  // With a null handle outputrgb is not written, so its contents count only after a return of 1.
  return handle ? Client(handle)->SendRgb(send, outputrgb) : 0;
}

LUMACAST_EXPORT int lumacast_ping(void* handle)
{
  return handle ? Client(handle)->Ping() : 0;
}
