/*
 * Tests ParseServerArgs directly, without starting a server: the defaults, every flag in its
 * accepted form, and the exact message for each kind of bad argument. Parse supplies the program
 * name, so the cases list only flags.
 */
#include "sim/lumacastd/serverconfig.h"

#include <gtest/gtest.h>

namespace
{
// Takes the vector by value, so adding the program name leaves the caller's list alone. The array
// has no closing null pointer; the parser stops at argc.
int Parse(std::vector<const char*> arguments, SServerConfig& config, std::string& error)
{
  arguments.insert(arguments.begin(), "lumacastd");
  return ParseServerArgs(static_cast<int>(arguments.size()), arguments.data(), config, error);
}
}  // namespace

TEST(ServerConfig, DefaultsToLoopbackAndTheRingOfLights)
{
  SServerConfig config;
  std::string error;
  ASSERT_EQ(Parse({}, config, error), 0);
  EXPECT_EQ(config.address, "127.0.0.1");
  EXPECT_EQ(config.port, 25800);
  // Comes from the DefaultLights() initialiser of SServerConfig, as no --lights flag was given.
  EXPECT_EQ(config.lights.size(), 14u);
  EXPECT_FALSE(config.view || config.refusePriority || config.refuseConnections);
  EXPECT_EQ(config.dropAfter, 0);
  EXPECT_FALSE(config.failFrames || config.stall);
  EXPECT_EQ(config.stallAfter, -1);
}

TEST(ServerConfig, ReadsEveryFlag)
{
  SServerConfig config;
  std::string error;
  // Mixes "--flag value" with "--flag=value". The zeros for --port and --stall-after are the
  // lowest values allowed and differ from the defaults, so the checks show that they were stored.
  ASSERT_EQ(Parse({"--address", "0.0.0.0", "--port=0", "--port-file", "p", "--record=r", "--view",
                   "--refuse-option", "speed", "--refuse-option=value", "--refuse-priority", "--drop-after", "3",
                   "--refuse-connections", "--fail-frames", "--stall", "--stall-after=0"},
                  config, error),
            0)
    << error;
  EXPECT_EQ(config.address, "0.0.0.0");
  EXPECT_EQ(config.port, 0);
  // Parses into the same config again. The checks below still expect the first call's values,
  // since flags that are not given leave their settings untouched.
  ASSERT_EQ(Parse({"--address=::1"}, config, error), 0) << error;
  EXPECT_EQ(config.address, "::1");
  EXPECT_EQ(config.portFile, "p");
  EXPECT_EQ(config.recordFile, "r");
  EXPECT_EQ(config.refusedOptions, (std::vector<std::string>{"speed", "value"}));
  EXPECT_EQ(config.dropAfter, 3);
  EXPECT_EQ(config.stallAfter, 0);
  EXPECT_TRUE(config.view && config.refusePriority && config.refuseConnections && config.failFrames &&
              config.stall);
  SServerConfig help;
  EXPECT_EQ(Parse({"--help"}, help, error), 1);
}

TEST(ServerConfig, RefusesBadFlags)
{
  struct SCase
  {
    std::vector<const char*> arguments;
    const char* error;
  } cases[] = {
    {{"--port", "65536"}, "--port: \"65536\" is not a port 0-65535"},
    {{"--port", "x"}, "--port: \"x\" is not a port 0-65535"},
    {{"--port"}, "flag --port needs a value"},
    {{"--address", "localhost"}, "--address: \"localhost\" is not a numeric IPv4 or IPv6 address"},
    {{"--drop-after", "0"}, "--drop-after: \"0\" is not a number of frames of 1 or more"},
    {{"--stall-after", "-1"}, "--stall-after: \"-1\" is not a number of frames of 0 or more"},
    {{"--stall=1"}, "flag --stall takes no value"},
    {{"--view=1"}, "flag --view takes no value"},
    {{"--record="}, "flag --record needs a value"},
    {{"--lights", "/nonexistent/lights"}, "cannot open light config /nonexistent/lights"},
    {{"-p"}, "unknown flag \"-p\""},
  };
  // Each case gets a fresh config and error, so no message can carry over from the case before.
  for (const SCase& c : cases)
  {
    SServerConfig config;
    std::string error;
    EXPECT_EQ(Parse(c.arguments, config, error), 2) << c.error;
    EXPECT_EQ(error, c.error);
  }
}
