// Feeds arbitrary argument vectors to the flag manager: the input is split at
// its NUL bytes into arguments, which follow the program name. Errors raised
// as texts are the parser's normal answer to a bad option.

#include "flags/flagmanager.h"
#include "fuzz/splitinput.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<std::string> arguments = SplitAtNul(data, size);
  arguments.insert(arguments.begin(), "lumacast-aml");

  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());

  CFlagManagerAML flags;
  try
  {
    flags.ParseCommandLine(argc, argv.data());
  }
  catch (const std::string&)
  {
  }
  return 0;
}
