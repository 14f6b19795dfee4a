/*
 * Turns the command line into an SServerConfig in one pass from left to right, and holds the usage
 * text. Each argument is split into a flag and an optional "=" value, then tried as --help, as a
 * switch from the table, and last as a flag that needs a value. The first problem ends the pass
 * with 2 and a message in error, while settings from earlier flags stay in config.
 */
#include "sim/lumacastd/serverconfig.h"

#include "sim/lightproto/numbers.h"

#include <arpa/inet.h>

const char* const g_serverUsage =
  "Usage: lumacastd [flags]\n"
  "  --address ADDR        IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
  "  --port N              port to listen on, 0 = any free port (default 25800)\n"
  "  --port-file FILE      write the bound port to FILE once listening\n"
  "  --lights FILE         read the lights from FILE (NAME X0 X1 Y0 Y1 per line)\n"
  "  --record FILE         append one line per change of the lights to FILE\n"
  "  --view                live view of the lights in the terminal\n"
  "  --refuse-option NAME  refuse the option NAME (may be repeated)\n"
  "  --refuse-priority     refuse every priority request\n"
  "  --drop-after N        close a client after its N-th frame\n"
  "  --refuse-connections  close every connection right after accepting it\n"
  "  --fail-frames         answer every frame with an error\n"
  "  --stall               accept connections, then never read from them\n"
  "  --stall-after N       stop reading from a client after its N-th frame\n"
  "  --help                this text\n";

namespace
{
// The setting that a flag without a value switches on, or null.
bool* SwitchOf(const std::string& flag, SServerConfig& config)
{
  // Pointers to members let one static table serve whichever config is passed in. A new flag
  // without a value needs only a row here, its bool field and a usage line.
  static const struct
  {
    const char* name;
    bool SServerConfig::*setting;
  } switches[] = {
    {"--view", &SServerConfig::view},
    {"--refuse-priority", &SServerConfig::refusePriority},
    {"--refuse-connections", &SServerConfig::refuseConnections},
    {"--fail-frames", &SServerConfig::failFrames},
    {"--stall", &SServerConfig::stall},
  };
  for (const auto& entry : switches)
    if (flag == entry.name)
      return &(config.*entry.setting);
  return nullptr;
}
}  // namespace

int ParseServerArgs(int argc, const char* const* argv, SServerConfig& config, std::string& error)
{
  for (int i = 1; i < argc; i++)
  {
    std::string flag = argv[i];
    std::string value;
    bool hasValue = false;
    size_t equals = flag.find('=');
    // Only arguments starting with "--" are split, at the first "=": "--record=a=b" gives the
    // value "a=b", while "-p=3" stays whole and ends up as an unknown flag.
    if (flag.compare(0, 2, "--") == 0 && equals != std::string::npos)
    {
      value = flag.substr(equals + 1);
      flag.resize(equals);
      hasValue = true;
    }
    // A value after "=" wins; otherwise the next argument is consumed by advancing i, even if it
    // starts with a dash. That is how "--stall-after -1" reaches the range check.
    auto takeValue = [&]() {
      if (hasValue)
        return true;
      if (i + 1 >= argc)
      {
        error = "flag " + flag + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    // Tests hasValue rather than the text, so "--view=" is refused just like "--view=1".
    auto noValue = [&]() {
      if (hasValue)
        error = "flag " + flag + " takes no value";
      return !hasValue;
    };
    if (flag == "--help")
    {
      if (!noValue())
        return 2;
      return 1;
    }
    else if (bool* set = SwitchOf(flag, config))
    {
      if (!noValue())
        return 2;
      *set = true;
    }
    else if (flag == "--address")
    {
      if (!takeValue())
        return 2;
      in6_addr probe{};
      // inet_pton looks up no names, so "localhost" fails. The parsed bytes are discarded; an
      // in6_addr is big enough for either family.
      if (inet_pton(AF_INET, value.c_str(), &probe) != 1 && inet_pton(AF_INET6, value.c_str(), &probe) != 1)
      {
        error = "--address: \"" + value + "\" is not a numeric IPv4 or IPv6 address";
        return 2;
      }
      config.address = value;
    }
    else if (flag == "--port" || flag == "--drop-after" || flag == "--stall-after")
    {
      bool port = flag == "--port";
      // A drop after 0 frames would be a refused connection, which
      // --refuse-connections already is; a stall after 0 frames leaves the
      // handshake answered and the first frame not.
      int least = port || flag == "--stall-after" ? 0 : 1;
      int number = 0;
      if (!takeValue())
        return 2;
      // ParseInt comes first, so the range is checked only on a number that parsed. The upper
      // limit of 65535 applies to the port alone.
      if (!lightproto::ParseInt(value, number) || number < least || (port && number > 65535))
      {
        error = flag + ": \"" + value + "\" is not " +
                (port ? "a port 0-65535" : "a number of frames of " + std::to_string(least) + " or more");
        return 2;
      }
      if (port)
        config.port = number;
      else if (flag == "--drop-after")
        config.dropAfter = number;
      else
        config.stallAfter = number;
    }
    else if (flag == "--port-file" || flag == "--record" || flag == "--refuse-option" || flag == "--lights")
    {
      if (!takeValue())
        return 2;
      // takeValue accepts an empty value, as in "--record=". It is refused here because an empty
      // portFile or recordFile means the feature is off.
      if (value.empty())
      {
        error = "flag " + flag + " needs a value";
        return 2;
      }
      if (flag == "--port-file")
        config.portFile = value;
      else if (flag == "--record")
        config.recordFile = value;
      else if (flag == "--refuse-option")
        config.refusedOptions.push_back(value);
      else if (!LoadLightsFile(value, config.lights, error))
        return 2;
    }
    else
    {
      // Quotes argv[i], not flag, so that the message keeps any "=value" part. No value has been
      // taken on this path, so i still points at the flag.
      error = "unknown flag \"" + std::string(argv[i]) + "\"";
      return 2;
    }
  }
  return 0;
}
