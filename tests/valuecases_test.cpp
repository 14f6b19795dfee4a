// The table of values that the daemon and the add-on's service both check
// (tests/cases/values.tsv), against the daemon's own checks: the flag
// manager's parse for ports, priorities and -s texts, and the light option
// application, with a library that has every light an option names.

#include "client/clientlibrary.h"
#include "client/lightoptions.h"
#include "client/valuesyntax.h"
#include "flags/flagmanager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

CFlagManagerAML g_flagmanager;

namespace
{

// One line of the table.
struct CValueCase
{
  int line;
  std::string check;
  std::string input;
  std::string daemon;
  std::string addon;
  std::string message;
};

// The table's cases; a line that is not a case fails the test.
std::vector<CValueCase> ReadCases()
{
  std::ifstream file(VALUES_TSV);
  EXPECT_TRUE(file.is_open()) << VALUES_TSV;
  std::vector<CValueCase> cases;
  int number = 0;
  for (std::string line; std::getline(file, line);)
  {
    number++;
    if (!line.empty() && line[0] == '#')
      continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 5)
    {
      ADD_FAILURE() << "line " << number << " has " << fields.size() << " fields: " << line;
      continue;
    }
    cases.push_back({number, fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return cases;
}

// The daemon's verdict on one value: "" when accepted, else its message.
using CVerdict = std::string;

// Parses a command line (after the program name) with a fresh flag manager.
CVerdict Parse(std::vector<std::string> args)
{
  args.insert(args.begin(), "lumacast-aml");
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  CFlagManagerAML flags;
  try
  {
    flags.ParseCommandLine(static_cast<int>(args.size()), argv.data());
  }
  catch (const std::string& error)
  {
    return error;
  }
  return "";
}

// A library whose one light is called what the option names before its
// first ":", and which takes every option.
std::string g_lightname;

int OneLight(void*)
{
  return 1;
}
const char* NamedLight(void*, int)
{
  return g_lightname.c_str();
}
int TakeOption(void*, int, const char*)
{
  return 1;
}
const char* NoError(void*)
{
  return "";
}

CVerdict ApplyWithEveryLight(const std::string& option)
{
  lumacast_getnrlights = OneLight;
  lumacast_getlightname = NamedLight;
  lumacast_setoption = TakeOption;
  lumacast_geterror = NoError;
  g_lightname = option.substr(0, option.find(':'));
  try
  {
    ApplyLightOptions(nullptr, {option});
  }
  catch (const std::string& error)
  {
    return error;
  }
  return "";
}

// The daemon's verdict on the case's input, by its real checks; also checks
// that the single checks that the settings import uses agree with them.
CVerdict DaemonVerdict(const CValueCase& c)
{
  if (c.check == "port")
  {
    CVerdict verdict = Parse({"-s", "host:" + c.input});
    int port = -1;
    EXPECT_EQ(ReadPort(c.input, port), verdict.empty());
    return verdict;
  }
  if (c.check == "priority")
  {
    CVerdict verdict = Parse({"-p", c.input});
    int priority = -1;
    EXPECT_EQ(ReadPriority(c.input, priority), verdict.empty());
    return verdict;
  }
  if (c.check == "address")
    return Parse({"-s", c.input});
  if (c.check == "lightoption")
  {
    return ApplyWithEveryLight(c.input);
  }
  ADD_FAILURE() << "unknown check " << c.check;
  return "";
}

TEST(ValueCases, TheDaemonChecksAsTheTableSays)
{
  std::vector<CValueCase> cases = ReadCases();
  std::map<std::string, int> counts;
  for (const CValueCase& c : cases)
  {
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.check + " \"" + c.input + "\"");
    counts[c.check]++;
    ASSERT_TRUE(c.daemon == "ok" || c.daemon == "refused") << c.daemon;
    ASSERT_TRUE(c.addon == "ok" || c.addon == "refused") << c.addon;
    // The add-on may refuse more than the daemon, never less.
    EXPECT_FALSE(c.daemon == "refused" && c.addon == "ok");
    EXPECT_TRUE(c.message.empty() || c.daemon == "refused");

    CVerdict verdict = DaemonVerdict(c);
    EXPECT_EQ(verdict.empty() ? "ok" : "refused", c.daemon) << verdict;
    if (!c.message.empty())
    {
      EXPECT_EQ(verdict, c.message);
    }
  }
  for (const char* check : {"port", "priority", "lightoption", "address"})
    EXPECT_GT(counts[check], 0) << check;
}

TEST(ValueCases, EachCaseOnce)
{
  std::set<std::pair<std::string, std::string>> seen;
  for (const CValueCase& c : ReadCases())
  {
    EXPECT_TRUE(seen.insert({c.check, c.input}).second) << "line " << c.line << ": " << c.check << " " << c.input;
  }
}

}  // namespace
