/* liblumacast: client library of the lumacastd light server.
 *
 * A handle made by lumacast_init holds one connection to lumacastd, the
 * server's lights, the colour options of every light and the pixels summed
 * since the last send. Functions returning int answer 1 on success and 0 on
 * failure; lumacast_geterror then gives the reason. Text results are never
 * null and stay valid until the next call on the same handle. A null handle
 * is answered with 0, "" or nothing. One handle is used by one thread at a
 * time. Details in sim/lumacast/README.md. */
#ifndef LUMACAST_H
#define LUMACAST_H

#ifdef __cplusplus
extern "C" {
#endif

#define LUMACAST_DEFAULT_PORT 25800

/* A new handle, not connected; null only when memory runs out. */
void* lumacast_init(void);
/* Closes the connection and frees the handle; a null handle is ignored. */
void lumacast_destroy(void* handle);

/* Connects to address:port and runs the handshake, both within usectimeout
 * microseconds. address null means 127.0.0.1; it may be "localhost" or a
 * numeric IPv4 or IPv6 address. port -1 means 25800. An open connection is
 * closed first. Fails with e.g. "cannot connect to 127.0.0.1:25800:
 * Connection refused". */
int lumacast_connect(void* handle, const char* address, int port, int usectimeout);
/* Asks the server to show this client at priority 0-255 (lowest number shown,
 * 255 never shown) and waits for the answer; fails when the server refuses. */
int lumacast_setpriority(void* handle, int priority);
/* The text of the last failure, "" before any. */
const char* lumacast_geterror(void* handle);

/* The server's lights (0 and "" without a connection or out of range). */
int lumacast_getnrlights(void* handle);
const char* lumacast_getlightname(void* handle, int light);

/* The options and a one-line description of each; no connection needed. */
int lumacast_getnroptions(void* handle);
const char* lumacast_getoptiondescript(void* handle, int option);
/* option is "name value"; light an index or -1 for all lights. The value is
 * checked (range, name) and, when connected, offered to the server. */
int lumacast_setoption(void* handle, int light, const char* option);
/* The value of option "name" for light (or -1: for all lights) as text, ""
 * with an error for an unknown name or a light out of range. */
const char* lumacast_getoption(void* handle, int light, const char* option);

/* The size of the picture the pixels come from; clears the sums. */
void lumacast_setscanrange(void* handle, int width, int height);
/* The next pixel in scan order, row after row from (0, 0); rgb = 3 ints. */
void lumacast_addpixel(void* handle, int* rgb);
/* The pixel at column x, row y; rgb = red, green, blue, 0-255. Positions
 * outside the scan range are ignored. */
void lumacast_addpixelxy(void* handle, int x, int y, int* rgb);
/* Turns the pixels summed since the last call into one colour per light and
 * clears the sums. outputrgb, when not null, receives 3 ints per light. With
 * send not 0 the colours go to the server; fails when the connection is
 * gone. */
int lumacast_sendrgb(void* handle, int send, int* outputrgb);
/* One round trip to the server. */
int lumacast_ping(void* handle);

#ifdef __cplusplus
}
#endif

#endif
