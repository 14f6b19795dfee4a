#include "flags/flagmanager.h"

#include "client/valuesyntax.h"
#include "flags/arguments.h"
#include "util/util.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

// In the option string a ":" after a letter tells getopt that it takes an argument. The port stays
// -1 when no -s names one.
CFlagManager::CFlagManager()
    : m_showhelp(false), m_listoptions(false), m_address(nullptr), m_port(-1), m_priority(kDefaultPriority),
      m_fork(false), m_syncmode(false), m_optstring("p:s:o:lhfy:")
{
}

void CFlagManager::ParseCommandLine(int argc, char** argv)
{
  CArguments arguments(argc, argv);
  // Keeps getopt from printing its own messages; the texts raised below take their place.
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
      // Ends the parse, as -h does too, so later options are not read, not even wrong ones.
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
      // getopt returns '?' both for an unknown letter and for an absent argument, with the letter
      // in optopt. A letter that stands before a ":" in the option string is known, so a final
      // "-p" finds "p:" and gets the second message.
      std::string option = ToString(static_cast<char>(optopt));
      if (m_optstring.find(option + ":") != std::string::npos)
        throw "Option " + option + " " + "requires an argument";
      throw "Unkown option " + option;
    }
    else
    {
      ParseFlagsExtended(c, optarg);
    }
  }
}

void CFlagManager::ParsePriority(const char* arg)
{
  if (!ReadPriority(arg, m_priority))
    throw "Wrong option " + std::string(arg) + " for argument -p";
}

void CFlagManager::ParseAddress(const char* arg)
{
  std::string text = arg;
  std::string address;
  bool hasport;
  std::string port;
  if (!SplitServerAddress(text, address, hasport, port))
    throw "Wrong option " + text + " for argument -s";
  // The address is stored before the port is examined.
  m_addressstorage = address;
  // Points into the member string, not into arg, whose memory ParseCommandLine frees on return. It
  // has to be set again whenever the storage changes.
  m_address = m_addressstorage.c_str();
  if (hasport && !ReadPort(port, m_port))
    throw "Wrong option " + text + " for argument -s";
}

void CFlagManager::ParseSyncMode(const char* arg)
{
  std::istringstream stream(arg);
  std::string word;
  // Reads one word without surrounding blanks, so " on " counts as "on"; a blank argument leaves
  // word empty and raises the error.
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
  // Other words count by their number: "2" and "-1" switch the mode on, "0x0" switches it off. The
  // words above are case-sensitive, so "On" matches none, holds no number and raises the error.
  if (!word.empty() && sscanf(word.c_str(), "%lli", &number) == 1)
  {
    m_syncmode = number != 0;
    return;
  }
  throw "Wrong value " + std::string(arg) + " for sync mode";
}

CFlagManagerAML::CFlagManagerAML() : m_device("/dev/amvideocap0"), m_findsettings(false)
{
  // Appended to the base class's string, giving "p:s:o:lhfy:d:g": -d takes an argument, -g does
  // not.
  m_optstring += "d:g";
}

void CFlagManagerAML::ParseFlagsExtended(int c, const char* optionarg)
{
  if (c == 'd' && optionarg)
    m_device = optionarg;
  else if (c == 'g')
    m_findsettings = true;
}

void CFlagManagerAML::PrintHelpMessage()
{
  std::cout
    << "Usage: lumacast-aml\n"
    << "\n"
    << "  options:\n"
    << "\n"
    << "  -p  priority, from 0 to " << kMaxPriority << ", default is " << kDefaultPriority << "\n"
    << "  -s  address[:port], set the address and optional port to connect to\n"
    << "  -o  add liblumacast option, syntax: [light:]option=value\n"
    << "  -l  list liblumacast options\n"
    << "  -f  fork\n"
    << "  -d  <device> (defaults to " << m_device << ")\n"
    << "  -g  try to find the settings.xml file from lumacast addon and return the cmdline to use its options\n"
    << "\n";
}
