#pragma once
// SServerConfig: the settings of one lumacastd run, from its command line.

#include "sim/lightproto/lightset.h"

#include <string>
#include <vector>

struct SServerConfig
{
  std::string address = "127.0.0.1";
  int port = 25800;        // 0: any free port
  std::string portFile;    // where to write the bound port, or empty
  std::string recordFile;  // where to append records, or empty
  bool view = false;       // live terminal view on standard output
  std::vector<std::string> refusedOptions;
  bool refusePriority = false;
  long dropAfter = 0;              // drop a client after this many frames; 0: never
  bool refuseConnections = false;  // accept and close at once
  bool failFrames = false;         // answer every frame with an error
  bool stall = false;              // accept, then never read nor answer
  long stallAfter = -1;            // stop reading a client after this many frames; -1: never
  std::vector<SLight> lights = DefaultLights();
};

// The usage text of lumacastd.
extern const char* const g_serverUsage;

// Fills config from the arguments (argv[0] is skipped). Flags take their
// value as the next argument or after "=". Returns 0 when the server should
// run, 1 after --help (nothing else done), 2 with error set for a bad flag,
// a bad value or an unreadable light config.
int ParseServerArgs(int argc, const char* const* argv, SServerConfig& config, std::string& error);
