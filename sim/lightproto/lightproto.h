#pragma once
// Constants of the line protocol between liblumacast.so and lumacastd.
//
// Every message is one line of printable ASCII ended by "\n". The client sends
// a request line; the server answers with zero or more data lines and one
// final line, "ok[ text]" or "err text". The protocol is described in
// sim/lumacastd/README.md.

#include <cstddef>

namespace lightproto
{
// The port the server listens on and the library connects to by default.
constexpr int kDefaultPort = 25800;
// The protocol version exchanged in the "hello" request.
constexpr int kVersion = 1;
// The longest line either side accepts, "\n" included.
constexpr size_t kMaxLine = 4096;
// The most lights a server offers and a client accepts.
constexpr int kMaxLights = 256;
// The longest light name, in bytes.
constexpr size_t kMaxLightName = 31;
}  // namespace lightproto
