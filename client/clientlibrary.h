#pragma once
// The light-server client library, liblumacast.so, loaded at run time.
//
// The daemon never links the library: BindClientLibrary() opens it through the
// loader's search path and fills the function pointers below, which carry the
// names of the library's entry points. Tests may point them at fakes.

#include <string>

// The handle of the loaded library (dlopen), or null.
extern void* p_lumacast;

// Entry points. A client handle is an opaque pointer made by lumacast_init and
// given back with lumacast_destroy. Results of 0 mean failure; the text of the
// failure is then lumacast_geterror(handle). Text results come from outside
// and may be null: read them through LibraryText().
extern void* (*lumacast_init)();
extern void (*lumacast_destroy)(void* handle);
extern int (*lumacast_connect)(void* handle, const char* address, int port, int usectimeout);
extern int (*lumacast_setpriority)(void* handle, int priority);
extern const char* (*lumacast_geterror)(void* handle);
extern int (*lumacast_getnrlights)(void* handle);
extern const char* (*lumacast_getlightname)(void* handle, int light);
extern int (*lumacast_getnroptions)(void* handle);
extern const char* (*lumacast_getoptiondescript)(void* handle, int option);
extern int (*lumacast_setoption)(void* handle, int light, const char* option);
extern void (*lumacast_setscanrange)(void* handle, int width, int height);
extern void (*lumacast_addpixelxy)(void* handle, int x, int y, int* rgb);
extern int (*lumacast_sendrgb)(void* handle, int send, int* outputrgb);

// A text returned by the library, or the empty text when the library gave a
// null pointer. A null text would abort the program when made into a string,
// and silently stop all later output when written to a stream, so every text
// the library returns is read through this. Never returns null.
const char* LibraryText(const char* text);

// Opens "liblumacast.so" with immediate binding and looks up all sixteen entry
// points, in a fixed order; lumacast_getoption, lumacast_addpixel and
// lumacast_ping must be present although the daemon never calls them. A library
// bound earlier is closed first.
// Returns the empty text on success, otherwise the loader's first error text.
std::string BindClientLibrary();
