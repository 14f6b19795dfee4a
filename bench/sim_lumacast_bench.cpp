// One 160 x 160 frame through the stand-in light library: the addpixelxy
// calls plus the reduction to colours, alone and with the send to an
// in-process lumacastd on loopback, for a ring of 4 and of 200 lights.
#include "sim/lightproto/lightset.h"
#include "sim/lumacast/lightclient.h"
#include "sim/lumacastd/lightserver.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// A ring of count lights, a quarter on each side, 15 % deep.
std::vector<SLight> Ring(int count)
{
  std::vector<SLight> lights;
  // The division drops a remainder: a count of 10 gives 2 a side, 8 lights in all.
  int perSide = count / 4;
  for (int side = 0; side < 4; side++)
    for (int i = 0; i < perSide; i++)
    {
      // Fractions of the side's length: with 200 lights, perSide is 50 and i = 10 spans 0.2 to
      // 0.22; with 4, each light spans its whole side.
      double from = static_cast<double>(i) / perSide, to = static_cast<double>(i + 1) / perSide;
      std::string name = "l" + std::to_string(lights.size());
      if (side == 0)
        lights.push_back({name, from, to, 0.0, 0.15});
      else if (side == 1)
        lights.push_back({name, 0.85, 1.0, from, to});
      else if (side == 2)
        lights.push_back({name, from, to, 0.85, 1.0});
      else
        lights.push_back({name, 0.0, 0.15, from, to});
    }
  return lights;
}

// lumacastd on a free loopback port in a thread of this process.
class CLocalServer
{
public:
  explicit CLocalServer(int lights)
  {
    SServerConfig config;
    config.port = 0;
    config.lights = Ring(lights);
    m_server = std::make_unique<CLightServer>(config);
    std::string error;
    // Checked before the thread is started, so a failed start leaves nothing to join.
    if (!m_server->Start(error))
      throw std::runtime_error(error);
    m_thread = std::thread([this] {
      sigset_t mask;
      // With a null set this changes nothing and only reads the thread's current mask, which Run
      // receives.
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      m_server->Run(m_stop, &mask);
    });
  }
  ~CLocalServer()
  {
    // Set the flag, then wake the poll with a connection.
    m_stop = 1;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Joined before the members go: the thread still uses m_server and m_stop, and destroying a
    // joinable std::thread ends the program.
    m_thread.join();
    close(fd);
  }
  int Port() const { return m_server->Port(); }

private:
  volatile sig_atomic_t m_stop = 0;
  std::unique_ptr<CLightServer> m_server;
  std::thread m_thread;
};

void FeedFrame(CLightClient& client, int frame)
{
  for (int y = 159; y >= 0; y--)
    for (int x = 0; x < 160; x++)
    {
      // The frame number shifts red, so successive frames differ: x = 159 in frame 100 gives 259 &
      // 255 = 3.
      int rgb[3] = {(x + frame) & 255, y, (x ^ y) & 255};
      client.AddPixelXY(x, y, rgb);
    }
}

void BM_FrameAccumulateAndReduce(benchmark::State& state)
{
  // Declared before the client, so the client is destroyed first, while the server still runs.
  CLocalServer server(static_cast<int>(state.range(0)));
  CLightClient client;
  if (!client.Connect(nullptr, server.Port(), 5000000))
  {
    state.SkipWithError(client.GetError());
    return;
  }
  client.SetScanRange(160, 160);
  // Three ints per light: 600 for 200 lights.
  std::vector<int> out(static_cast<size_t>(client.GetNrLights()) * 3);
  int frame = 0;
  for (auto _ : state)
  {
    FeedFrame(client, frame++);
    client.SendRgb(0, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // 25,600 pixels per iteration, so the item rate reads as pixels per second.
  state.SetItemsProcessed(state.iterations() * 160 * 160);
}
BENCHMARK(BM_FrameAccumulateAndReduce)->Arg(4)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_FrameAndSend(benchmark::State& state)
{
  CLocalServer server(static_cast<int>(state.range(0)));
  CLightClient client;
  // The priority is set here, outside the timed loop, so its cost is not measured.
  if (!client.Connect(nullptr, server.Port(), 5000000) || !client.SetPriority(100))
  {
    state.SkipWithError(client.GetError());
    return;
  }
  client.SetScanRange(160, 160);
  int frame = 0;
  for (auto _ : state)
  {
    FeedFrame(client, frame++);
    if (!client.SendRgb(1, nullptr))
    {
      state.SkipWithError(client.GetError());
      // SkipWithError does not leave the loop by itself, so the break is needed.
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 160 * 160);
}
BENCHMARK(BM_FrameAndSend)->Arg(4)->Arg(200)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
