// The C entry points against a real lumacastd child process, and the shared
// library's exported symbols.
#include "sim/lumacast/lumacast.h"
#include "sim/lumacastd/serverprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Five seconds in microseconds, the unit lumacast_connect takes. It is an upper limit and not a
// wait, so a server that answers promptly costs no extra time. Tests that expect a timeout pass a
// shorter one.
constexpr int kTimeoutUs = 5000000;

// One handle, closed at the end of the test.
class CHandle
{
public:
  CHandle() : m_handle(lumacast_init()) {}
  // Runs also when a failed ASSERT leaves the test early. The object owns the handle, so hand it
  // on as the plain pointer and do not copy it.
  ~CHandle() { lumacast_destroy(m_handle); }
  operator void*() const { return m_handle; }

private:
  void* m_handle;
};

// A port on loopback that nothing listens on, or a listening socket that
// never accepts (the kernel still completes the TCP handshake).
class CLoopbackPort
{
public:
  explicit CLoopbackPort(bool listening)
  {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    // The address starts zeroed, so the port is 0 and bind picks a free one. getsockname then
    // reads back which port that was, in network byte order, hence ntohs.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Listening without accept lets a client's connect succeed although no reply ever follows.
    // Closing the socket instead leaves a port number that answers with "Connection refused".
    if (listening)
      listen(m_fd, 4);
    else
    {
      close(m_fd);
      // Marks the socket as closed, so that the destructor does not close the same descriptor
      // number again.
      m_fd = -1;
    }
  }
  ~CLoopbackPort()
  {
    if (m_fd >= 0)
      close(m_fd);
  }
  int Port() const { return m_port; }

private:
  int m_fd = -1;
  int m_port = 0;
};

// Feeds one 160 x 160 frame whose left half is red and right half blue.
void FeedSplitFrame(void* handle)
{
  // Rows go in from the bottom up. That makes no difference to the sums, because
  // lumacast_addpixelxy gets the position with each pixel.
  for (int y = 159; y >= 0; y--)
    for (int x = 0; x < 160; x++)
    {
      // Column 79 is the last red one and column 80 the first blue one, so the colours meet
      // exactly at half the width.
      int rgb[3] = {x < 80 ? 255 : 0, 0, x < 80 ? 0 : 255};
      lumacast_addpixelxy(handle, x, y, rgb);
    }
}

// Each test gets its own fixture object and so its own server. The tests start it themselves,
// because the flags differ and one test needs the server's folder beforehand.
class LumacastServerTest : public ::testing::Test
{
protected:
  // An ASSERT returns only from the function it stands in, and that function must return void.
  // After a failure here or in Connect the test body therefore carries on, with the failure
  // recorded.
  void StartServer(const std::vector<std::string>& flags = {}) { ASSERT_TRUE(m_server.Start(flags)); }
  void Connect(void* handle)
  {
    ASSERT_EQ(lumacast_connect(handle, "127.0.0.1", m_server.Port(), kTimeoutUs), 1) << lumacast_geterror(handle);
  }

  // Handles are local to the test bodies, so they are closed before this member is destroyed.
  CServerProcess m_server;
};
}  // namespace

TEST_F(LumacastServerTest, ConnectsAndLearnsTheLightsFromTheHandshake)
{
  StartServer();
  CHandle handle;
  EXPECT_EQ(lumacast_getnrlights(handle), 0);
  Connect(handle);
  // The built-in layout runs top1-4 (index 0-3), right1-3 (4-6), bottom1-4 (7-10), left1-3
  // (11-13). The server's order decides the index, so 14 is the first one out of range.
  ASSERT_EQ(lumacast_getnrlights(handle), 14);
  EXPECT_STREQ(lumacast_getlightname(handle, 0), "top1");
  EXPECT_STREQ(lumacast_getlightname(handle, 4), "right1");
  EXPECT_STREQ(lumacast_getlightname(handle, 13), "left3");
  EXPECT_STREQ(lumacast_getlightname(handle, 14), "");
  EXPECT_STREQ(lumacast_geterror(handle), "light 14 out of range: 14 lights");
  EXPECT_STREQ(lumacast_getlightname(handle, -1), "");
  EXPECT_EQ(lumacast_ping(handle), 1) << lumacast_geterror(handle);
  // Connecting again on the same handle replaces the connection.
  Connect(handle);
  EXPECT_EQ(lumacast_ping(handle), 1);
}

TEST_F(LumacastServerTest, TakesTheLightsOfAConfigFile)
{
  std::string path = m_server.Folder() + "/lights";
  FILE* file = std::fopen(path.c_str(), "w");
  // Each line holds a name, the horizontal span and the vertical span, as fractions of the
  // picture. "left" covers 0 to 0.5 of the width and the full height.
  std::fputs("left 0 0.5 0 1\nright 0.5 1 0 1\n", file);
  // The file has to be closed before the server starts, or the buffered text might not be on disk
  // when it is read.
  std::fclose(file);
  StartServer({"--lights", path});
  CHandle handle;
  Connect(handle);
  ASSERT_EQ(lumacast_getnrlights(handle), 2);
  EXPECT_STREQ(lumacast_getlightname(handle, 1), "right");
  lumacast_setscanrange(handle, 160, 160);
  FeedSplitFrame(handle);
  // Three ints for each of the two lights. lumacast_sendrgb is not told the size of the array, so
  // it must match the number of lights.
  int out[6] = {};
  ASSERT_EQ(lumacast_sendrgb(handle, 0, out), 1);
  // The pure colours prove the boundary: if "left" took in column 80 as well, its mean would be
  // 255 * 80 / 81, about 252 red, with about 3 blue.
  EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{255, 0, 0, 0, 0, 255}));
  unlink(path.c_str());
}

// The server on the IPv6 loopback address, reached with and without a scope
// id (the loopback interface by its name and by its number).
TEST_F(LumacastServerTest, ConnectsOverIpv6WithAScopeId)
{
  if (!HasIpv6Loopback())
    GTEST_SKIP() << "no IPv6 loopback address on this machine";
  StartServer({"--address", "::1"});
  EXPECT_NE(m_server.Stderr().find("lumacastd: listening on [::1]:" + std::to_string(m_server.Port()) +
                                   " with 14 lights\n"),
            std::string::npos)
    << m_server.Stderr();
  // The number of the loopback interface is asked from the system rather than written down.
  const std::string byNumber = "::1%" + std::to_string(if_nametoindex("lo"));
  for (const std::string& address : {std::string("::1"), std::string("::1%lo"), byNumber})
  {
    SCOPED_TRACE(address);
    // A fresh handle for every form of the address, so that each form has to make a connection of
    // its own.
    CHandle handle;
    ASSERT_EQ(lumacast_connect(handle, address.c_str(), m_server.Port(), kTimeoutUs), 1)
      << lumacast_geterror(handle);
    EXPECT_EQ(lumacast_getnrlights(handle), 14);
    EXPECT_EQ(lumacast_ping(handle), 1) << lumacast_geterror(handle);
  }
}

TEST(LumacastConnect, NamesAddressPortAndTheReasonOnFailure)
{
  CLoopbackPort closed(false);
  CHandle handle;
  EXPECT_EQ(lumacast_connect(handle, nullptr, closed.Port(), kTimeoutUs), 0);
  EXPECT_EQ(std::string(lumacast_geterror(handle)),
            "cannot connect to 127.0.0.1:" + std::to_string(closed.Port()) + ": Connection refused");
  EXPECT_EQ(lumacast_getnrlights(handle), 0);
  // After a failed connect the handle can still be used: a send answers 0.
  EXPECT_EQ(lumacast_sendrgb(handle, 1, nullptr), 0);
}

TEST(LumacastConnect, GivesUpWhenTheHandshakeOutlastsTheTimeout)
{
  // The kernel completes the TCP connection, so the time runs out while waiting for the
  // handshake's reply. This shows that the timeout covers both stages.
  CLoopbackPort silent(true);
  CHandle handle;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lumacast_connect(handle, "127.0.0.1", silent.Port(), 300000), 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(std::string(lumacast_geterror(handle)),
            "cannot connect to 127.0.0.1:" + std::to_string(silent.Port()) +
              ": timed out waiting for the light server");
  // The lower limit proves that the client really waited, with some slack below the 300 ms asked
  // for. The upper one leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST_F(LumacastServerTest, ReportsAServerThatClosesConnectionsAtOnce)
{
  StartServer({"--refuse-connections"});
  CHandle handle;
  EXPECT_EQ(lumacast_connect(handle, "localhost", m_server.Port(), kTimeoutUs), 0);
  // The server closes before or after the hello arrives: an end of stream
  // or a reset.
  std::string error = lumacast_geterror(handle);
  // The error repeats the address as the caller gave it, "localhost", and not the numeric address
  // behind it.
  std::string prefix = "cannot connect to localhost:" + std::to_string(m_server.Port()) + ": ";
  EXPECT_TRUE(error == prefix + "connection closed by the light server" ||
              error == prefix + "Connection reset by peer")
    << error;
}

TEST_F(LumacastServerTest, ValidatesOptionsAndPassesTheServersRefusal)
{
  StartServer({"--refuse-option", "saturation"});
  CHandle handle;
  ASSERT_EQ(lumacast_setoption(handle, -1, "threshold 10"), 1);  // before connecting: kept
  Connect(handle);
  // The threshold set before there were any lights has reached light 3, so connecting copies the
  // values for all lights to each new light.
  EXPECT_STREQ(lumacast_getoption(handle, 3, "threshold"), "10");
  // Saturation 2 lies within the accepted 0-20, so it passes the local check and only the server's
  // answer can refuse it. The value 500 for speed fails locally, with the range in the error.
  struct SCase
  {
    int light;
    const char* option;
    const char* error;  // null: accepted
  } cases[] = {
    {-1, "speed 50", nullptr},
    {13, "value 2", nullptr},
    {-1, "speed 500", "option speed: value 500 out of range 0-100"},
    {-1, "foo 1", "unknown option \"foo\""},
    {14, "speed 50", "light 14 out of range: 14 lights"},
    {-1, "saturation 2", "option saturation refused by the light server"},
    {2, "saturation 2", "option saturation refused by the light server"},
  };
  // The cases run in order on one handle, and the checks after the loop rely on what they leave
  // behind. Moving or adding a case can change those values.
  for (const SCase& c : cases)
  {
    int result = lumacast_setoption(handle, c.light, c.option);
    if (c.error == nullptr)
      EXPECT_EQ(result, 1) << c.option << ": " << lumacast_geterror(handle);
    else
    {
      EXPECT_EQ(result, 0) << c.option;
      EXPECT_STREQ(lumacast_geterror(handle), c.error);
    }
  }
  // Speed 50 was accepted for all lights, and the later refused 500 did not disturb it.
  EXPECT_STREQ(lumacast_getoption(handle, 0, "speed"), "50");
  EXPECT_STREQ(lumacast_getoption(handle, 13, "value"), "2");
  // Value 2 went to light 13 alone, so its neighbour keeps the default of 1.
  EXPECT_STREQ(lumacast_getoption(handle, 12, "value"), "1");
  EXPECT_STREQ(lumacast_getoption(handle, 2, "saturation"), "1");  // refused, so unchanged
}

TEST_F(LumacastServerTest, ReportsARefusedPriority)
{
  StartServer({"--refuse-priority"});
  CHandle handle;
  Connect(handle);
  // Priority 255 is within the range the client accepts, so this refusal comes from the server.
  EXPECT_EQ(lumacast_setpriority(handle, 255), 0);
  EXPECT_STREQ(lumacast_geterror(handle), "priority refused by the light server");
  EXPECT_EQ(lumacast_ping(handle), 1);  // the connection stays usable
}

TEST_F(LumacastServerTest, ShowsTheSplitFrameOnTheRightLights)
{
  StartServer();
  CHandle handle;
  Connect(handle);
  lumacast_setscanrange(handle, 160, 160);
  ASSERT_EQ(lumacast_setpriority(handle, 100), 1) << lumacast_geterror(handle);
  FeedSplitFrame(handle);
  // At the default speed of 100 there is no smoothing, so one frame is enough to reach the full
  // colours, and the empty frame further down turns the lights black at once.
  ASSERT_EQ(lumacast_sendrgb(handle, 1, nullptr), 1) << lumacast_geterror(handle);
  const std::string red = "255,0,0", blue = "0,0,255";
  std::string record;
  // Clients are numbered from 1 in the order they connect. The half-way line falls between top2
  // and top3 and between bottom2 and bottom3, so no light mixes red and blue.
  EXPECT_TRUE(m_server.WaitForRecord({{"client", "1"},
                                      {"priority", "100"},
                                      {"top1", red},
                                      {"top2", red},
                                      {"top3", blue},
                                      {"top4", blue},
                                      {"right1", blue},
                                      {"right2", blue},
                                      {"right3", blue},
                                      {"bottom1", red},
                                      {"bottom2", red},
                                      {"bottom3", blue},
                                      {"bottom4", blue},
                                      {"left1", red},
                                      {"left2", red},
                                      {"left3", red}},
                                     record))
    << record;
  // The sums start again after each send: a frame of no pixels is black.
  ASSERT_EQ(lumacast_sendrgb(handle, 1, nullptr), 1);
  EXPECT_TRUE(m_server.WaitForRecord({{"top1", "0,0,0"}, {"right1", "0,0,0"}}, record)) << record;
}

TEST_F(LumacastServerTest, AveragesEachLightsRegionAndFeedsPixelsInScanOrder)
{
  StartServer();
  CHandle handle;
  Connect(handle);
  lumacast_setscanrange(handle, 4, 4);
  // In a 4 x 4 scan range top1 is the cell (0, 0) and left1 the cells (0, 0)
  // and (0, 1); pixels come in row after row.
  int pixels[16][3] = {};
  // Index 0 is the cell (0, 0). With four cells to a row, index 4 is the first cell of the second
  // row, (0, 1).
  pixels[0][0] = 100;
  pixels[4][0] = 51;
  pixels[4][2] = 9;
  for (auto& pixel : pixels)
    lumacast_addpixel(handle, pixel);
  // Were this seventeenth pixel to wrap round to (0, 0), top1 would turn into the mean of 100 and
  // 255 in red and would gain green and blue.
  int extra[3] = {255, 255, 255};
  lumacast_addpixel(handle, extra);  // past the last cell: ignored
  // No colour channel can be -1, so the 0 found in the last element below shows that the output
  // reached the last light.
  std::vector<int> out(14 * 3, -1);
  ASSERT_EQ(lumacast_sendrgb(handle, 0, out.data()), 1);
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 3), (std::vector<int>{100, 0, 0}));       // top1
  // left1 has index 11, so its channels start at 3 * 11 = 33. Red is (100 + 51) / 2 = 75.5,
  // rounded to 76, and blue is 9 / 2 = 4.5, rounded to 5.
  EXPECT_EQ(std::vector<int>(out.begin() + 33, out.begin() + 36), (std::vector<int>{76, 0, 5}));  // left1
  EXPECT_EQ(out[14 * 3 - 1], 0);
}

TEST_F(LumacastServerTest, ShowsTheLowestPriorityBelow255)
{
  StartServer();
  CHandle first, second;
  Connect(first);
  // The order of these two calls matters: it makes first client 1 and second client 2 in the
  // records, and it settles the tie below.
  Connect(second);
  std::string record;
  ASSERT_EQ(lumacast_setpriority(first, 100), 1);
  ASSERT_EQ(lumacast_setpriority(second, 50), 1);
  // No frame is sent in this test, so a change of priority alone is enough to make the server
  // write a new record.
  EXPECT_TRUE(m_server.WaitForRecord({{"client", "2"}, {"priority", "50"}}, record)) << record;
  ASSERT_EQ(lumacast_setpriority(second, 100), 1);  // equal: the earlier client wins
  EXPECT_TRUE(m_server.WaitForRecord({{"client", "1"}, {"priority", "100"}}, record)) << record;
  // At 255 the first client is no longer shown, which leaves the second one at 100.
  ASSERT_EQ(lumacast_setpriority(first, 255), 1);
  EXPECT_TRUE(m_server.WaitForRecord({{"client", "2"}, {"priority", "100"}}, record)) << record;
  ASSERT_EQ(lumacast_setpriority(second, 255), 1);
  // With both clients at 255 nobody is shown: the record has "-" for client and priority, and the
  // light is black.
  EXPECT_TRUE(m_server.WaitForRecord({{"client", "-"}, {"priority", "-"}, {"top1", "0,0,0"}}, record)) << record;
}

TEST_F(LumacastServerTest, FailsToSendOnceTheServerIsGone)
{
  StartServer();
  CHandle handle;
  Connect(handle);
  lumacast_setscanrange(handle, 160, 160);
  FeedSplitFrame(handle);
  ASSERT_EQ(lumacast_sendrgb(handle, 1, nullptr), 1);
  // The client makes no call while the server stops, so it can learn of the loss only through the
  // next send.
  EXPECT_EQ(m_server.Stop(), 0);
  FeedSplitFrame(handle);
  EXPECT_EQ(lumacast_sendrgb(handle, 1, nullptr), 0);
  std::string error = lumacast_geterror(handle);
  // rfind with position 0 tests whether the text starts with this prefix. The rest is left open,
  // because the reason depends on how the system reports the closed connection.
  EXPECT_EQ(error.rfind("sendrgb: connection to the light server lost: ", 0), 0u) << error;
  // Later calls fail at once, without a signal or a crash.
  EXPECT_EQ(lumacast_sendrgb(handle, 1, nullptr), 0);
  // The failed send gave up the connection, so the text is now the one of a handle that was never
  // connected.
  EXPECT_STREQ(lumacast_geterror(handle), "sendrgb: not connected to a light server");
  EXPECT_EQ(lumacast_ping(handle), 0);
}

TEST_F(LumacastServerTest, FailsToSendWhenTheServerDropsTheClient)
{
  // The server answers two frames and closes the connection at the third. No pixels are added,
  // because black frames count as well.
  StartServer({"--drop-after", "2"});
  CHandle handle;
  Connect(handle);
  lumacast_setscanrange(handle, 160, 160);
  EXPECT_EQ(lumacast_sendrgb(handle, 1, nullptr), 1);
  EXPECT_EQ(lumacast_sendrgb(handle, 1, nullptr), 1);
  EXPECT_EQ(lumacast_sendrgb(handle, 1, nullptr), 0);
  EXPECT_STREQ(lumacast_geterror(handle),
               "sendrgb: connection to the light server lost: connection closed by the light server");
  // The server outlives the dropped client, so the same handle can connect to it again.
  Connect(handle);  // a new connection works again
  EXPECT_EQ(lumacast_sendrgb(handle, 1, nullptr), 1);
}

TEST_F(LumacastServerTest, ReportsRefusedFramesAndKeepsTheConnection)
{
  StartServer({"--fail-frames"});
  CHandle handle;
  Connect(handle);
  lumacast_setscanrange(handle, 160, 160);
  FeedSplitFrame(handle);
  // A refusal is still an answer, so it is reported as such and not as a lost connection.
  EXPECT_EQ(lumacast_sendrgb(handle, 1, nullptr), 0);
  EXPECT_STREQ(lumacast_geterror(handle), "frame refused by the light server");
  // The ping gets its own answer, which shows that the refusal was read completely and that
  // requests and replies are still in step.
  EXPECT_EQ(lumacast_ping(handle), 1);
}

TEST_F(LumacastServerTest, NeverWaitsLongerThanItsTimeoutsOnAStalledServer)
{
  // Accepted but never read: the handshake runs out of the connect timeout.
  {
    // A second server, separate from the fixture's, because the two halves of the test need
    // different flags.
    CServerProcess stalled;
    ASSERT_TRUE(stalled.Start({"--stall"}));
    CHandle handle;
    EXPECT_EQ(lumacast_connect(handle, "127.0.0.1", stalled.Port(), 300000), 0);
    EXPECT_EQ(std::string(lumacast_geterror(handle)),
              "cannot connect to 127.0.0.1:" + std::to_string(stalled.Port()) +
                ": timed out waiting for the light server");
  }
  // Read until the first frame, then no more: the frame's request times out.
  StartServer({"--stall-after", "0"});
  CHandle handle;
  Connect(handle);
  lumacast_setscanrange(handle, 160, 160);
  // Taken after Connect, so that only the send is measured and not the handshake.
  auto start = std::chrono::steady_clock::now();
  // lumacast_sendrgb takes no timeout, so the limit at work here is the library's own. The window
  // below allows 1.9 to 5 seconds, and any change to that limit has to stay within it.
  EXPECT_EQ(lumacast_sendrgb(handle, 1, nullptr), 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_STREQ(lumacast_geterror(handle),
               "sendrgb: connection to the light server lost: timed out waiting for the "
               "light server");
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(LumacastHandle, AnswersANullHandleSafely)
{
  int rgb[3] = {1, 2, 3};
  EXPECT_EQ(lumacast_connect(nullptr, nullptr, -1, 1000), 0);
  EXPECT_STREQ(lumacast_geterror(nullptr), "no handle");
  EXPECT_EQ(lumacast_getnrlights(nullptr), 0);
  EXPECT_STREQ(lumacast_getlightname(nullptr, 0), "");
  // The number of options and their descriptions do not depend on a connection or a handle, so a
  // null handle gets the real answers here instead of 0 and "".
  EXPECT_EQ(lumacast_getnroptions(nullptr), 6);
  EXPECT_STREQ(lumacast_getoptiondescript(nullptr, 0),
               "speed: 0-100, smoothing of colour changes, 100 = none (default 100)");
  EXPECT_EQ(lumacast_setoption(nullptr, -1, "speed 1"), 0);
  EXPECT_STREQ(lumacast_getoption(nullptr, -1, "speed"), "");
  // These three return nothing, so coming back without a crash is all that can be checked.
  lumacast_setscanrange(nullptr, 1, 1);
  lumacast_addpixel(nullptr, rgb);
  lumacast_addpixelxy(nullptr, 0, 0, rgb);
  EXPECT_EQ(lumacast_sendrgb(nullptr, 1, nullptr), 0);
  EXPECT_EQ(lumacast_ping(nullptr), 0);
  lumacast_destroy(nullptr);
}

TEST(LumacastLibrary, ExportsTheSixteenEntryPointsAndNothingElse)
{
  // RTLD_NOW resolves the library's undefined functions while loading, so a missing one fails here
  // and not at a later call. RTLD_LOCAL keeps its symbols out of the global lookup, and dlsym is
  // given this library's handle.
  void* library = dlopen(LUMACAST_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"lumacast_init", "lumacast_destroy", "lumacast_connect", "lumacast_setpriority", "lumacast_geterror",
        "lumacast_getnrlights", "lumacast_getlightname", "lumacast_getnroptions", "lumacast_getoptiondescript",
        "lumacast_setoption", "lumacast_getoption", "lumacast_setscanrange", "lumacast_addpixel",
        "lumacast_addpixelxy", "lumacast_sendrgb", "lumacast_ping"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  // Names of internal C++ functions, as samples: they must stay hidden, so that programs can bind
  // only to the C functions.
  EXPECT_EQ(dlsym(library, "_ZN12CLightClient7ConnectEPKcii"), nullptr);
  EXPECT_EQ(dlsym(library, "_Z11OptionCountv"), nullptr);
  // dlsym returns a bare pointer, so the compiler cannot check these casts. The types have to be
  // kept the same as in lumacast.h by hand.
  auto count = reinterpret_cast<int (*)(void*)>(dlsym(library, "lumacast_getnroptions"));
  auto describe = reinterpret_cast<const char* (*)(void*, int)>(dlsym(library, "lumacast_getoptiondescript"));
  ASSERT_NE(count, nullptr);
  ASSERT_NE(describe, nullptr);
  EXPECT_EQ(count(nullptr), 6);
  EXPECT_STREQ(describe(nullptr, 5),
               "threshold: 0-255, colours whose brightest channel is below it turn black (default 0)");
  // Six options have the indices 0 to 5, so 6 is the first one past the end and gets "" rather
  // than null.
  EXPECT_STREQ(describe(nullptr, 6), "");
  // Has to come last: the function pointers and the texts they return belong to the library and
  // may be gone once it is closed.
  dlclose(library);
}
