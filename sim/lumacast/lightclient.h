#pragma once
// CLightClient: everything behind one liblumacast handle.
//
// It holds the connection to lumacastd, the server's lights, the options of
// every light, the scan map and one colour accumulator per light. Pixels are
// summed per light as they arrive; SendRgb turns the sums into one colour per
// light and sends them. After Connect and SetScanRange nothing is allocated:
// AddPixel, AddPixelXY and SendRgb work in buffers sized up front.
// Methods returning int answer 1 on success and 0 on failure, with the reason
// then in GetError().

#include "sim/lumacast/lightoptions.h"
#include "sim/lumacast/scanmap.h"
#include "sim/lumacast/serverconnection.h"

#include <cstdint>
#include <string>
#include <vector>

class CLightClient
{
public:
  CLightClient();

  // Connects to address:port (null address: 127.0.0.1; port -1: 25800) and
  // takes the server's lights from the handshake, all within usectimeout
  // microseconds. An open connection is closed first.
  int Connect(const char* address, int port, int usectimeout);

  // Asks the server to show this client at priority 0-255 and waits for its
  // answer.
  int SetPriority(int priority);

  // The text of the last failure; "" before any. Never null.
  const char* GetError() const { return m_error; }

  // The server's lights; 0 and "" before a connection or for an index out of
  // range.
  int GetNrLights() const { return static_cast<int>(m_lights.size()); }
  const char* GetLightName(int light);

  // option is "name value"; light is an index or -1 for all lights. The value
  // is checked here and, when connected, offered to the server, which may
  // refuse it; only then is it kept. Options for all lights set without a
  // connection are kept and apply to the lights of later connections.
  int SetOption(int light, const char* option);

  // The value of option "name" for light (or -1: the value for all lights)
  // as text, e.g. "100" or "false"; "" with an error for an unknown name or a
  // light out of range. Valid until the next call on this client.
  const char* GetOption(int light, const char* option);

  // Sets the size of the picture the pixels come from and clears the sums.
  // A size out of range leaves no scan range (pixels ignored) and an error.
  void SetScanRange(int width, int height);

  // Adds the next pixel in scan order: from (0, 0) along the row, then row
  // after row; pixels past the last cell are ignored. SendRgb and
  // SetScanRange start the order again at (0, 0).
  void AddPixel(const int* rgb);

  // Adds the pixel at column x, row y (0-based, within the scan range;
  // anything else is ignored). rgb holds red, green, blue, 0-255 each; other
  // values are clamped.
  void AddPixelXY(int x, int y, const int* rgb);

  // Turns the sums into one colour per light (mean, threshold, saturation,
  // value, smoothing) and clears them. With outputrgb not null, writes
  // 3 * GetNrLights() ints there (red, green, blue per light, in light
  // order). With send not 0, sends the colours to the server and waits for
  // its answer; fails when not connected or when the connection is gone.
  int SendRgb(int send, int* outputrgb);

  // One round trip to the server.
  int Ping();

private:
  struct SAccumulator
  {
    uint64_t sum[3];
    uint32_t count;
  };

  int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int FailRequest(const char* what, CServerConnection::EResult result);
  void RebuildScanMap();
  void Accumulate(int cell, const int* rgb);
  bool CheckLight(int light);

  CServerConnection m_connection;
  std::vector<SLight> m_lights;
  SLightOptions m_allOptions;
  std::vector<SLightOptions> m_options;  // per light
  std::vector<double> m_state;           // 3 per light: the colour last produced
  std::vector<SAccumulator> m_sums;      // per light
  std::vector<char> m_frameLine;         // the "frame ..." request, built per send
  CScanMap m_scanMap;
  int m_scanWidth = 0;
  int m_scanHeight = 0;
  int m_nextCell = 0;        // position of the next AddPixel
  int64_t m_lastSendUs = 0;  // 0 before the first send
  std::string m_optionText;
  char m_error[1024];
};
