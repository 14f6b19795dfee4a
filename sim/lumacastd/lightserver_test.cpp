// lumacastd as a child process: the protocol, bad clients, and stopping.
#include "sim/lumacastd/serverprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>

namespace
{
// The lambda runs once to build the constant: the word frame, then 14 groups of " 0,0,0", then a
// newline. The count has to match the server's 14 lights, because a frame with another number of
// colours gets an err reply.
const std::string kBlackFrame = [] {
  std::string line = "frame";
  for (int i = 0; i < 14; i++)
    line += " 0,0,0";
  return line + "\n";
}();

// GoogleTest builds a new fixture for each test, so each test starts with its own server process
// and no clients left over from another. That is why the tests can expect the first client shown
// to have id 1.
class LightServerTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(m_server.Start()); }

  // Connects a raw client and says hello; expects the 14 light lines and ok.
  void Greet(CRawClient& client)
  {
    // A failed ASSERT here returns from Greet only, and the calling test goes on with a client
    // that was not greeted.
    ASSERT_TRUE(client.Connect(m_server.Port()));
    ASSERT_TRUE(client.Send("hello 1\n"));
    std::string line;
    for (int i = 0; i < 14; i++)
    {
      ASSERT_TRUE(client.ReadLine(line));
      EXPECT_EQ(line.rfind("light ", 0), 0u) << line;
    }
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(line, "ok lumacastd 1 14");
  }

  // Reads exactly one line, so it suits requests with a one-line reply. A successful hello sends
  // 15 lines, and the 14 left unread would be taken as answers to later requests. The placeholder
  // text matches no expected reply, so a lost connection shows up as a failed comparison.
  std::string Ask(CRawClient& client, const std::string& request)
  {
    std::string line;
    if (!client.Send(request) || !client.ReadLine(line))
      return "<no reply>";
    return line;
  }

  CServerProcess m_server;
};
}  // namespace

TEST_F(LightServerTest, SpeaksTheHandshakeAndAnswersEachRequest)
{
  CRawClient client;
  ASSERT_TRUE(client.Connect(m_server.Port()));
  std::string line;
  // The carriage return before the newline must be accepted as part of the line ending; the other
  // requests in this file end in a bare newline.
  ASSERT_TRUE(client.Send("hello 1\r\n"));
  ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "light top1 0 0.25 0 0.15");
  for (int i = 1; i < 14; i++)
    ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "light left3 0 0.15 0.6666666666666666 1");
  ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "ok lumacastd 1 14");
  struct SCase
  {
    const char* request;
    const char* reply;
  } cases[] = {
    {"ping\n", "ok pong"},
    {"hello 1\n", "err hello already said"},
    {"priority 10\n", "ok"},
    {"priority 256\n", "err priority \"256\" is not 0-255"},
    {"priority\n", "err priority \"\" is not 0-255"},
    {"option -1 speed 50\n", "ok"},
    {"option 14 speed 50\n", "err option: light \"14\" is not -1 to 13"},
    {"option 0 speed\n", "err option needs a light, a name and a value"},
    {"frame 1,2,3\n", "err frame needs 14 colours, got 1"},
    {"frame 1,2,256\n", "err frame: colour \"1,2,256\" is not R,G,B with each 0-255"},
    {"frame 1,2\n", "err frame: colour \"1,2\" is not R,G,B with each 0-255"},
    {"\n", "err unknown command \"\""},
    {"dance\n", "err unknown command \"dance\""},
    {"ping\xff\n", "err request holds bytes that are not printable ASCII"},
  };
  // All cases share one connection and run in order. An err reply that also closed the connection
  // would make every later case fail with "<no reply>", so the loop also shows that these errors
  // leave the client connected.
  for (const SCase& c : cases)
    EXPECT_EQ(Ask(client, c.request), c.reply) << c.request;
  EXPECT_EQ(Ask(client, kBlackFrame), "ok");
  EXPECT_EQ(Ask(client, "bye\n"), "ok bye");
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(LightServerTest, RefusesRequestsBeforeHelloAndAWrongVersion)
{
  CRawClient early;
  ASSERT_TRUE(early.Connect(m_server.Port()));
  EXPECT_EQ(Ask(early, "ping\n"), "err say hello first");
  CRawClient future;
  ASSERT_TRUE(future.Connect(m_server.Port()));
  // A bad handshake must first deliver its err line and then close, so the reply is read before
  // WaitClosed. For the early client above only the reply is checked.
  EXPECT_EQ(Ask(future, "hello 2\n"), "err protocol version 2 not supported, this server speaks 1");
  EXPECT_TRUE(future.WaitClosed());
  CRawClient vague;
  ASSERT_TRUE(vague.Connect(m_server.Port()));
  EXPECT_EQ(Ask(vague, "hello there\n"), "err hello needs a protocol version number");
  EXPECT_TRUE(vague.WaitClosed());
}

TEST_F(LightServerTest, KeepsServingAGoodClientWhileBadOnesMisbehave)
{
  CRawClient good;
  Greet(good);
  EXPECT_EQ(Ask(good, "priority 7\n"), "ok");
  std::string record;
  ASSERT_TRUE(m_server.WaitForRecord({{"client", "1"}, {"priority", "7"}}, record)) << record;

  CRawClient garbage;
  ASSERT_TRUE(garbage.Connect(m_server.Port()));
  // The length 4 is needed because the data begins with a zero byte; built from the literal alone,
  // the string would be empty and no request would be sent.
  EXPECT_EQ(Ask(garbage, std::string("\x00\x01\x02\n", 4)),
            "err request holds bytes that are not printable ASCII");

  CRawClient overlong;
  ASSERT_TRUE(overlong.Connect(m_server.Port()));
  // There is no newline in these 5000 bytes, so the server has to refuse the line once it passes
  // 4096 bytes, without waiting for its end.
  ASSERT_TRUE(overlong.Send(std::string(5000, 'x')));
  std::string line;
  ASSERT_TRUE(overlong.ReadLine(line));
  EXPECT_EQ(line, "err line over 4096 bytes");
  EXPECT_TRUE(overlong.WaitClosed());

  CRawClient vanishing;
  Greet(vanishing);
  // Leaves an unfinished frame behind: the second colour is cut short and no newline follows
  // before the close.
  ASSERT_TRUE(vanishing.Send("frame 255,0,0 255,0"));
  vanishing.Close();

  CRawClient deaf;  // sends a lot and never reads its replies
  ASSERT_TRUE(deaf.Connect(m_server.Port()));
  std::string pings;
  for (int i = 0; i < 2000; i++)
    pings += "dance\n";
  // The result of Send is deliberately not checked, since the server may drop this client while it
  // is still sending.
  deaf.Send(pings);

  // The first client is asked again only after all the bad ones have acted, so its replies and the
  // red record show that none of them disturbed it.
  EXPECT_EQ(Ask(good, "ping\n"), "ok pong");
  std::string red = "frame";
  for (int i = 0; i < 14; i++)
    red += " 255,0,0";
  EXPECT_EQ(Ask(good, red + "\n"), "ok");
  EXPECT_TRUE(m_server.WaitForRecord({{"client", "1"}, {"top1", "255,0,0"}, {"left3", "255,0,0"}}, record))
    << record;
  // With WNOHANG, waitpid returns 0 while the child is still running; had it exited, the call
  // would return its pid or -1.
  EXPECT_EQ(waitpid(m_server.Pid(), nullptr, WNOHANG), 0);  // still running
}

TEST_F(LightServerTest, StopsCleanlyOnSignalsWithTheRecordComplete)
{
  for (int signal : {SIGTERM, SIGINT})
  {
    // Each signal ends its server, so each round starts its own instead of using the one from the
    // fixture.
    CServerProcess server;
    ASSERT_TRUE(server.Start());
    EXPECT_NE(server.Stderr().find("lumacastd: listening on 127.0.0.1:" + std::to_string(server.Port()) +
                                   " with 14 lights\n"),
              std::string::npos)
      << server.Stderr();
    CRawClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // Two requests in one send, with the replies left unread. The server has to split them at the
    // newline, and the record awaited below shows that the second was handled.
    ASSERT_TRUE(client.Send("hello 1\npriority 3\n"));
    std::string record;
    ASSERT_TRUE(server.WaitForRecord({{"client", "1"}, {"priority", "3"}}, record)) << record;
    EXPECT_EQ(server.Stop(signal), 0);
    EXPECT_TRUE(client.WaitClosed());
    std::vector<std::string> records = server.Records();
    // One record is the lights-off state from the start, the other is client 1 at priority 3.
    // Neither hello on its own nor the shutdown may add a third.
    ASSERT_EQ(records.size(), 2u);
    std::map<std::string, std::string> first = ParseRecord(records[0]);
    EXPECT_EQ(first["client"], "-");
    EXPECT_EQ(first["top1"], "0,0,0");
    EXPECT_EQ(first.size(), 17u);  // t, client, priority and 14 lights
  }
}

TEST_F(LightServerTest, FailFramesRefusesEveryFrameAndKeepsTheConnection)
{
  CServerProcess failing;
  ASSERT_TRUE(failing.Start({"--fail-frames"}));
  CRawClient client;
  ASSERT_TRUE(client.Connect(failing.Port()));
  ASSERT_TRUE(client.Send("hello 1\n"));
  std::string line;
  // Reads the 14 light lines and the closing ok, which is left in the string for the check below.
  for (int i = 0; i < 15; i++)
    ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "ok lumacastd 1 14");
  EXPECT_EQ(Ask(client, "priority 9\n"), "ok");
  std::string red = "frame";
  for (int i = 0; i < 14; i++)
    red += " 255,0,0";
  // Repeats the refused frame on one connection, so a server that gave up on the client after the
  // first refusal would fail here or at the ping.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(Ask(client, red + "\n"), "err frame refused by the light server");
  EXPECT_EQ(Ask(client, "ping\n"), "ok pong");
  // Shown at its priority, but no colour of a refused frame reaches the lights.
  std::string record;
  ASSERT_TRUE(failing.WaitForRecord({{"client", "1"}, {"priority", "9"}}, record)) << record;
  EXPECT_EQ(ParseRecord(failing.Records().back())["top1"], "0,0,0");
}

TEST_F(LightServerTest, StalledClientsAreNeverAnsweredAndGoWhenTheyClose)
{
  struct SCase
  {
    std::vector<std::string> flags;
    bool greeted;  // the handshake is answered before the stall
  } cases[] = {{{"--stall"}, false}, {{"--stall-after", "0"}, true}, {{"--stall-after", "2"}, true}};
  for (const SCase& c : cases)
  {
    SCOPED_TRACE(c.flags[0]);
    CServerProcess stalling;
    ASSERT_TRUE(stalling.Start(c.flags));
    // The N given to --stall-after. For --stall it is 0 and unused, because that client is never
    // greeted.
    long allowed = c.flags.size() > 1 ? std::stol(c.flags[1]) : 0;
    // More stalled clients than the server holds at once: each one that
    // closes must leave room for the next.
    for (size_t round = 0; round < 2 * 64 + 1; round++)
    {
      // Declared inside the loop so that each round has its own connection, which ends with the
      // round. The 129 rounds are one more than twice 64, the server's client limit.
      CRawClient client;
      ASSERT_TRUE(client.Connect(stalling.Port()));
      ASSERT_TRUE(client.Send("hello 1\n"));
      std::string line;
      if (c.greeted)
      {
        for (int i = 0; i < 15; i++)
          ASSERT_TRUE(client.ReadLine(line)) << "round " << round;
        EXPECT_EQ(line, "ok lumacastd 1 14");
        // Frames up to the limit are still answered. With --stall-after 2, two frames get ok and
        // the third, sent below, gets nothing; with 0 the first frame is already the silent one.
        for (long i = 0; i < allowed; i++)
          EXPECT_EQ(Ask(client, kBlackFrame), "ok");
        // The ping goes out with the frame, so a reply to either one would be caught by the silent
        // read below.
        ASSERT_TRUE(client.Send(kBlackFrame + "ping\n"));
      }
      // A stall is silent; only the first round waits to show it.
      if (round == 0)
      {
        EXPECT_FALSE(client.ReadLine(line, 300)) << line;
      }
    }
    // Had the stalled clients stayed, this one would be told "err too many
    // clients" and closed.
    CRawClient last;
    ASSERT_TRUE(last.Connect(stalling.Port()));
    // False means the connection was still open when the wait ran out, so the server had a free
    // place for this client.
    EXPECT_FALSE(last.WaitClosed(300));
    // The server must still exit with 0 while this last client is connected.
    EXPECT_EQ(stalling.Stop(), 0);
  }
}
