// CLightClient without a server: options, lights and colours before a
// connection, and the safe answers to bad arguments.
#include "sim/lumacast/lightclient.h"

#include <gtest/gtest.h>

// The client never connects here, so it has no lights and only the values for all lights (index
// -1) can be set or read. A refused call must leave the stored value alone: speed is still 40
// after 500 has been turned down.
TEST(LightClient, KeepsOptionsForAllLightsSetBeforeConnecting)
{
  CLightClient client;
  EXPECT_STREQ(client.GetError(), "");
  EXPECT_EQ(client.SetOption(-1, "speed 40"), 1) << client.GetError();
  EXPECT_STREQ(client.GetOption(-1, "speed"), "40");
  EXPECT_STREQ(client.GetOption(-1, "threshold"), "0");

  // With no lights, index 0 is already past the end. Of the negative indices only -1 has a
  // meaning, so -2 gets the same range error.
  EXPECT_EQ(client.SetOption(0, "speed 40"), 0);
  EXPECT_STREQ(client.GetError(), "light 0 out of range: 0 lights");
  EXPECT_EQ(client.SetOption(-2, "speed 40"), 0);
  EXPECT_STREQ(client.GetError(), "light -2 out of range: 0 lights");
  EXPECT_EQ(client.SetOption(-1, "speed 500"), 0);
  EXPECT_STREQ(client.GetError(), "option speed: value 500 out of range 0-100");
  EXPECT_STREQ(client.GetOption(-1, "speed"), "40");
  EXPECT_EQ(client.SetOption(-1, "speed"), 0);
  EXPECT_STREQ(client.GetError(), "option speed: value missing, expected \"name value\"");
  // There is no value here either, yet the error is about the name: an unknown name is reported
  // before a missing value.
  EXPECT_EQ(client.SetOption(-1, "foo"), 0);
  EXPECT_STREQ(client.GetError(), "unknown option \"foo\"");
  EXPECT_EQ(client.SetOption(-1, nullptr), 0);
  EXPECT_STREQ(client.GetError(), "option text missing");
  EXPECT_STREQ(client.GetOption(-1, "foo"), "");
  // The failed SetOption above left another text, so this match shows that GetOption sets the
  // error itself.
  EXPECT_STREQ(client.GetError(), "unknown option \"foo\"");
  EXPECT_STREQ(client.GetOption(3, "speed"), "");
  EXPECT_STREQ(client.GetOption(-1, nullptr), "");
}

TEST(LightClient, AnswersSafelyWithoutAConnection)
{
  CLightClient client;
  EXPECT_EQ(client.GetNrLights(), 0);
  EXPECT_STREQ(client.GetLightName(0), "");
  EXPECT_STREQ(client.GetError(), "light 0 out of range: 0 lights");
  EXPECT_EQ(client.SetPriority(100), 0);
  EXPECT_STREQ(client.GetError(), "setpriority: not connected to a light server");
  // The range is checked before the connection: 256 gets the range error, while 100 above got as
  // far as the missing connection.
  EXPECT_EQ(client.SetPriority(256), 0);
  EXPECT_STREQ(client.GetError(), "priority 256 out of range 0-255");
  EXPECT_EQ(client.Ping(), 0);
  EXPECT_STREQ(client.GetError(), "ping: not connected to a light server");

  client.SetScanRange(160, 160);
  int rgb[3] = {1, 2, 3};
  client.AddPixelXY(-1, 0, rgb);
  client.AddPixelXY(0, 160, rgb);
  client.AddPixelXY(0, 0, nullptr);
  client.AddPixel(nullptr);
  // Without sending, no connection is needed, and having no lights is not a failure. The same call
  // with send 1 fails.
  EXPECT_EQ(client.SendRgb(0, nullptr), 1);
  EXPECT_EQ(client.SendRgb(1, nullptr), 0);
  EXPECT_STREQ(client.GetError(), "sendrgb: not connected to a light server");

  client.SetScanRange(0, 5);
  // SetScanRange returns nothing, so the error text is the only sign that the size was refused.
  EXPECT_STREQ(client.GetError(), "scan range 0x5 out of range: each side 1-4096, at most 4194304 cells");
  client.AddPixelXY(0, 0, rgb);  // ignored: no scan range
}

TEST(LightClient, RefusesBadConnectArgumentsBeforeTouchingTheNetwork)
{
  struct SCase
  {
    const char* address;
    int port;
    int timeout;
    const char* error;
  } cases[] = {
    {nullptr, 0, 1000, "cannot connect to 127.0.0.1:0: port out of range 1-65535"},
    {"10.0.0.1", 65536, 1000, "cannot connect to 10.0.0.1:65536: port out of range 1-65535"},
    {nullptr, -1, 0, "cannot connect to 127.0.0.1:25800: timeout 0 us is not positive"},
    {"tv.example", 5, 1000, "cannot connect to tv.example:5: not a numeric IPv4 or IPv6 address, nor localhost"},
    {"", 99, 1000, "cannot connect to :99: not a numeric IPv4 or IPv6 address, nor localhost"},
    {"::1%nosuchif0", 5, 1000,
     "cannot connect to ::1%nosuchif0:5: not a numeric IPv4 or IPv6 address, nor localhost"},
    {"10.0.0.1%lo", 5, 1000,
     "cannot connect to 10.0.0.1%lo:5: not a numeric IPv4 or IPv6 address, nor localhost"},
    {"::1%", 5, 1000, "cannot connect to ::1%:5: not a numeric IPv4 or IPv6 address, nor localhost"},
  };
  for (const SCase& c : cases)
  {
    // A new client for each case, so that no error text can be left over from the case before.
    CLightClient client;
    EXPECT_EQ(client.Connect(c.address, c.port, c.timeout), 0);
    EXPECT_STREQ(client.GetError(), c.error);
  }
}
