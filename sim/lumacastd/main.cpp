// lumacastd: a light server for testing and demonstrating lumacast-aml.
// Usage and protocol in README.md.
#include "sim/lumacastd/lightserver.h"
#include "sim/lumacastd/serverconfig.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace
{
volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
  g_stop = 1;
}
}  // namespace

int main(int argc, char** argv)
{
  SServerConfig config;
  std::string error;
  int parsed = ParseServerArgs(argc, argv, config, error);
  if (parsed == 1)
  {
    std::fputs(g_serverUsage, stdout);
    return 0;
  }
  if (parsed != 0)
  {
    std::fprintf(stderr, "lumacastd: %s\n%s", error.c_str(), g_serverUsage);
    return 2;
  }
  // SIGINT and SIGTERM are blocked except while the loop waits, so a stop
  // can never slip in between the test of g_stop and the wait.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action
  {
  };
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);

  CLightServer server(config);
  if (!server.Start(error))
  {
    std::fprintf(stderr, "lumacastd: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "lumacastd: listening on %s with %zu lights\n", server.Where().c_str(),
               config.lights.size());
  // The port file comes last: once it exists, the start line is written.
  if (!server.WritePortFile(error))
  {
    std::fprintf(stderr, "lumacastd: %s\n", error.c_str());
    return 1;
  }
  server.Run(g_stop, &waitMask);
  server.Stop();
  std::fputs("lumacastd: stopped\n", stderr);
  return 0;
}
