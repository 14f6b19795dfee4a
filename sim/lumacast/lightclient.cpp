/*
 * Averages picture pixels into one colour per light and sends the colours to a light server as
 * text lines. Connect obtains the lights and sizes the per-light arrays, and the scan map tells
 * which lights a picture cell counts for. AddPixel and AddPixelXY add to the sums, and SendRgb
 * turns these into shaped, smoothed colours, sends them if asked and starts the next frame.
 * Options are kept locally and also sent while connected. Reported failures leave their text in
 * m_error.
 */
#include "sim/lumacast/lightclient.h"

#include "sim/lightproto/clock.h"
#include "sim/lightproto/lightproto.h"
#include "sim/lumacast/lightcolour.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <netinet/in.h>

namespace
{
// Room for "frame" and " 255,255,255" per light and the "\n".
size_t FrameLineSize(size_t lights)
{
  // "frame" and the line feed take 6 bytes, and the terminator snprintf writes takes one more. 256
  // lights need 8 + 256 * 12 = 3080 bytes, which stays below kMaxLine.
  return 8 + lights * 12;
}
}  // namespace

CLightClient::CLightClient()
{
  m_error[0] = '\0';
}

int CLightClient::Fail(const char* format, ...)
{
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(m_error, sizeof m_error, format, arguments);
  va_end(arguments);
  return 0;
}

// A refusal passes on the connection's text alone; other results are reported as a lost
// connection, with the failed call named in front.
int CLightClient::FailRequest(const char* what, CServerConnection::EResult result)
{
  if (result == CServerConnection::kRefused)
    return Fail("%s", m_connection.Text());
  return Fail("%s: connection to the light server lost: %s", what, m_connection.Text());
}

int CLightClient::Connect(const char* address, int port, int usectimeout)
{
  // Closed before the arguments are checked, so a call with a bad port or address also ends the
  // earlier connection.
  m_connection.Close();
  const char* shown = address == nullptr ? "127.0.0.1" : address;
  if (port == -1)
    port = lightproto::kDefaultPort;
  if (port < 1 || port > 65535)
    return Fail("cannot connect to %s:%d: port out of range 1-65535", shown, port);
  if (usectimeout <= 0)
    return Fail("cannot connect to %s:%d: timeout %d us is not positive", shown, port, usectimeout);
  sockaddr_storage storage{};
  unsigned length = 0;
  if (!ResolveAddress(address, port, storage, length))
    return Fail("cannot connect to %s:%d: not a numeric IPv4 or IPv6 address, nor localhost", shown, port);
  std::vector<SLight> lights;
  CServerConnection::EResult result = m_connection.Open(reinterpret_cast<const sockaddr*>(&storage), length,
                                                        usectimeout, lights);
  if (result != CServerConnection::kOk)
  {
    // The lights of an earlier connection are gone with it.
    m_lights.clear();
    m_options.clear();
    RebuildScanMap();
    if (result == CServerConnection::kRefused)
      return Fail("cannot connect to %s:%d: refused by the light server: %s", shown, port, m_connection.Text());
    return Fail("cannot connect to %s:%d: %s", shown, port, m_connection.Text());
  }
  m_lights = std::move(lights);
  // Options set for all lights (-1) before or during an earlier connection carry over to the new
  // lights; those set for a single light do not.
  m_options.assign(m_lights.size(), m_allOptions);
  m_state.assign(m_lights.size() * 3, 0.0);
  m_frameLine.assign(FrameLineSize(m_lights.size()), '\0');
  m_lastSendUs = 0;
  RebuildScanMap();
  m_error[0] = '\0';
  return 1;
}

int CLightClient::SetPriority(int priority)
{
  if (priority < 0 || priority > 255)
    return Fail("priority %d out of range 0-255", priority);
  if (!m_connection.IsOpen())
    return Fail("setpriority: not connected to a light server");
  char line[32];
  std::snprintf(line, sizeof line, "priority %d\n", priority);
  CServerConnection::EResult result = m_connection.Request(line);
  return result == CServerConnection::kOk ? 1 : FailRequest("setpriority", result);
}

bool CLightClient::CheckLight(int light)
{
  if (light >= -1 && light < GetNrLights())
    return true;
  Fail("light %d out of range: %d lights", light, GetNrLights());
  return false;
}

const char* CLightClient::GetLightName(int light)
{
  if (light < 0 || light >= GetNrLights())
  {
    Fail("light %d out of range: %d lights", light, GetNrLights());
    return "";
  }
  return m_lights[static_cast<size_t>(light)].name.c_str();
}

int CLightClient::SetOption(int light, const char* option)
{
  if (option == nullptr)
    return Fail("option text missing");
  std::string_view name, value;
  if (!SplitOptionText(option, name, value))
    return Fail(IsKnownOption(option) ? "option %s: value missing, expected \"name value\""
                                      : "unknown option \"%s\"",
                option);
  if (!CheckLight(light))
    return 0;
  // The change is tried on a copy, so a bad value is refused before the server or the stored
  // options see it.
  SLightOptions changed = light == -1 ? m_allOptions : m_options[static_cast<size_t>(light)];
  std::string problem;
  if (!ApplyOption(name, value, changed, problem))
    return Fail("%s", problem.c_str());
  // The server decides first: when it refuses, the function returns with the local options
  // unchanged.
  if (m_connection.IsOpen())
  {
    std::string line = "option " + std::to_string(light) + " " + std::string(name) + " " + std::string(value) +
                       "\n";
    CServerConnection::EResult result = m_connection.Request(line);
    if (result != CServerConnection::kOk)
      return FailRequest("setoption", result);
  }
  // Only the option named changes: copy it into every light it is for.
  for (size_t i = 0; i < m_options.size(); i++)
    if (light == -1 || static_cast<size_t>(light) == i)
      ApplyOption(name, value, m_options[i], problem);
  // Kept for GetOption(-1) and for the lights of a later Connect.
  if (light == -1)
    m_allOptions = changed;
  return 1;
}

const char* CLightClient::GetOption(int light, const char* option)
{
  if (option == nullptr)
  {
    Fail("option name missing");
    return "";
  }
  if (!CheckLight(light))
    return "";
  const SLightOptions& options = light == -1 ? m_allOptions : m_options[static_cast<size_t>(light)];
  std::string problem;
  if (!FormatOption(option, options, m_optionText, problem))
  {
    Fail("%s", problem.c_str());
    return "";
  }
  return m_optionText.c_str();
}

void CLightClient::RebuildScanMap()
{
  // Sums gathered so far are dropped, because they belong to the old assignment of cells to
  // lights.
  m_sums.assign(m_lights.size(), SAccumulator{});
  m_nextCell = 0;
  if (m_scanWidth == 0 && m_scanHeight == 0)
  {
    m_scanMap.Clear();
    return;
  }
  std::string problem;
  if (!m_scanMap.Build(m_scanWidth, m_scanHeight, m_lights, problem))
    Fail("%s", problem.c_str());
}

void CLightClient::SetScanRange(int width, int height)
{
  m_scanWidth = width;
  m_scanHeight = height;
  RebuildScanMap();
}

void CLightClient::Accumulate(int cell, const int* rgb)
{
  uint32_t channel[3];
  // Clamping comes before the cast: -5 becomes 0 instead of a huge unsigned value.
  for (int i = 0; i < 3; i++)
    channel[i] = static_cast<uint32_t>(std::clamp(rgb[i], 0, 255));
  const uint32_t* begin = m_scanMap.Begin();
  const uint16_t* lights = m_scanMap.Lights();
  // The entries of a cell run from begin[cell] up to, but not including, begin[cell + 1]. With
  // begin = {0, 1, 3}, cell 1 adds to the lights in slots 1 and 2; equal bounds mean that no light
  // covers the cell.
  for (uint32_t slot = begin[cell]; slot < begin[cell + 1]; slot++)
  {
    SAccumulator& sum = m_sums[lights[slot]];
    sum.sum[0] += channel[0];
    sum.sum[1] += channel[1];
    sum.sum[2] += channel[2];
    sum.count++;
  }
}

void CLightClient::AddPixel(const int* rgb)
{
  // Pixels beyond the last cell are ignored until SendRgb or RebuildScanMap sets m_nextCell back
  // to 0.
  if (rgb == nullptr || m_nextCell >= m_scanMap.Width() * m_scanMap.Height())
    return;
  Accumulate(m_nextCell++, rgb);
}

void CLightClient::AddPixelXY(int x, int y, const int* rgb)
{
  if (rgb == nullptr || x < 0 || y < 0 || x >= m_scanMap.Width() || y >= m_scanMap.Height())
    return;
  // Cells are numbered row by row: at width 4, x = 1 and y = 2 give cell 9.
  Accumulate(y * m_scanMap.Width() + x, rgb);
}

int CLightClient::SendRgb(int send, int* outputrgb)
{
  int64_t now = lightproto::MonotonicUs();
  // The first frame after Connect has no predecessor, so 100 ms are assumed for the smoothing.
  double elapsedUs = m_lastSendUs == 0 ? 100000.0 : static_cast<double>(now - m_lastSendUs);
  m_lastSendUs = now;
  char* line = m_frameLine.data();
  size_t used = 0;
  if (send != 0)
    used = static_cast<size_t>(std::snprintf(line, m_frameLine.size(), "frame"));
  for (size_t i = 0; i < m_lights.size(); i++)
  {
    SAccumulator& sum = m_sums[i];
    double colour[3] = {0.0, 0.0, 0.0};
    // A light without pixels keeps 0, 0, 0. Otherwise a sum of 300 over 2 pixels gives 150.
    if (sum.count > 0)
      for (int c = 0; c < 3; c++)
        colour[c] = static_cast<double>(sum.sum[c]) / sum.count;
    ShapeColour(m_options[i], colour);
    double* state = &m_state[i * 3];
    SmoothColour(m_options[i], colour, elapsedUs, state);
    int out[3] = {ChannelToInt(state[0]), ChannelToInt(state[1]), ChannelToInt(state[2])};
    if (outputrgb != nullptr)
      std::copy(out, out + 3, outputrgb + i * 3);
    if (send != 0)
      used += static_cast<size_t>(
        std::snprintf(line + used, m_frameLine.size() - used, " %d,%d,%d", out[0], out[1], out[2]));
    sum = SAccumulator{};
  }
  // Done before the connection is checked, so a failed send also starts a new frame.
  m_nextCell = 0;
  if (send == 0)
    return 1;
  if (!m_connection.IsOpen())
    return Fail("sendrgb: not connected to a light server");
  line[used++] = '\n';
  CServerConnection::EResult result = m_connection.Request(std::string_view(line, used));
  return result == CServerConnection::kOk ? 1 : FailRequest("sendrgb", result);
}

int CLightClient::Ping()
{
  if (!m_connection.IsOpen())
    return Fail("ping: not connected to a light server");
  CServerConnection::EResult result = m_connection.Request("ping\n");
  return result == CServerConnection::kOk ? 1 : FailRequest("ping", result);
}
