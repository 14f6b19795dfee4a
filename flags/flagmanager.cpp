#include "flags/flagmanager.h"

#include "flags/arguments.h"
#include "util/util.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

namespace
{

// Converts text the way "%i" does (decimal, 0x hexadecimal or 0 octal, an
// optional sign, trailing characters ignored) and accepts it when the number
// lies in 0..maximum. The number is read wide, so a text beyond the range of
// int is refused rather than wrapped into range.
bool ConvertBounded(const char* text, long long maximum, long long& value)
{
  return sscanf(text, "%lli", &value) == 1 && value >= 0 && value <= maximum;
}

}  // namespace

CFlagManager::CFlagManager()
  : m_showhelp(false),
    m_listoptions(false),
    m_address(nullptr),
    m_port(-1),
    m_priority(128),
    m_fork(false),
    m_syncmode(false),
    m_optstring("p:s:o:lhfy:")
{
}

void CFlagManager::ParseCommandLine(int argc, char** argv)
{
  CArguments arguments(argc, argv);
  opterr = 0;
  optind = 0;  // a full restart of getopt, so that every parse starts afresh
  if (arguments.m_argc == 0)
    return;

  int c;
  while ((c = getopt(arguments.m_argc, arguments.m_argv, m_optstring.c_str())) != -1)
  {
    if (c == 'p')
    {
      ParsePriority(optarg);
    }
    else if (c == 's')
    {
      ParseAddress(optarg);
    }
    else if (c == 'o')
    {
      m_lightoptions.push_back(optarg);
    }
    else if (c == 'l')
    {
      m_listoptions = true;
      break;
    }
    else if (c == 'h')
    {
      m_showhelp = true;
      break;
    }
    else if (c == 'f')
    {
      m_fork = true;
    }
    else if (c == 'y')
    {
      ParseSyncMode(optarg);
    }
    else if (c == '?')
    {
      std::string option = ToString(static_cast<char>(optopt));
      if (m_optstring.find(option + ":") != std::string::npos)
        throw "Option " + option + " " + "requires an argument";
      throw "Unkown option " + option;
    }
    else
    {
      int count = arguments.m_argc;
      char** vector = arguments.m_argv;
      ParseFlagsExtended(count, vector, c, optarg);
    }
  }
}

void CFlagManager::ParsePriority(const char* arg)
{
  long long value;
  if (!ConvertBounded(arg, 255, value))
    throw "Wrong option " + std::string(arg) + " for argument -p";
  m_priority = static_cast<int>(value);
}

void CFlagManager::ParseAddress(const char* arg)
{
  std::string text = arg;
  size_t colon = text.find(':');
  m_addressstorage = text.substr(0, colon);
  m_address = m_addressstorage.c_str();
  if (colon == std::string::npos)
    return;

  long long value;
  if (!ConvertBounded(text.c_str() + colon + 1, 0xffff, value))
    throw "Wrong option " + text + " for argument -s";
  m_port = static_cast<int>(value);
}

void CFlagManager::ParseSyncMode(const char* arg)
{
  std::istringstream stream(arg);
  std::string word;
  stream >> word;

  if (word == "1" || word == "true" || word == "on" || word == "yes")
  {
    m_syncmode = true;
    return;
  }
  if (word == "0" || word == "false" || word == "off" || word == "no")
  {
    m_syncmode = false;
    return;
  }
  long long number;
  if (!word.empty() && sscanf(word.c_str(), "%lli", &number) == 1)
  {
    m_syncmode = number != 0;
    return;
  }
  throw "Wrong value " + std::string(arg) + " for sync mode";
}

CFlagManagerAML::CFlagManagerAML()
  : m_device("/dev/amvideocap0"), m_findsettings(false)
{
  m_optstring += "d:g";
}

void CFlagManagerAML::ParseFlagsExtended(int& argc, char**& argv, int& c, char*& optionarg)
{
  (void)argc;
  (void)argv;
  if (c == 'd' && optionarg)
    m_device = optionarg;
  else if (c == 'g')
    m_findsettings = true;
}

void CFlagManagerAML::PrintHelpMessage()
{
  std::cout << "Usage: lumacast-aml\n"
            << "\n"
            << "  options:\n"
            << "\n"
            << "  -p  priority, from 0 to 255, default is 128\n"
            << "  -s  address[:port], set the address and optional port to connect to\n"
            << "  -o  add liblumacast option, syntax: [light:]option=value\n"
            << "  -l  list liblumacast options\n"
            << "  -f  fork\n"
            << "  -d  <device> (defaults to " << m_device << ")\n"
            << "  -g  try to find the settings.xml file from lumacast addon and return the cmdline to use its options\n"
            << "\n";
}
