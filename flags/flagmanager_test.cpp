#include "flags/flagmanager.h"
#include "tests/support/usagetext.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Parses a command line (without the program name) into a fresh flag
// manager. Returns the raised text, or "" when the parse succeeded.
std::string Parse(CFlagManagerAML& flags, std::vector<std::string> args)
{
  // This must come before argv is built: inserting can move the strings that argv points into.
  args.insert(args.begin(), "lumacast-aml");
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  try
  {
    flags.ParseCommandLine(static_cast<int>(args.size()), argv.data());
  }
  catch (const std::string& error)
  {
    // Only a std::string is turned into a result; an exception of another type leaves Parse and
    // fails the running test.
    return error;
  }
  return "";
}

TEST(FlagManager, Defaults)
{
  CFlagManagerAML flags;
  // The program name is still passed, so argc is 1 here.
  EXPECT_EQ(Parse(flags, {}), "");
  EXPECT_FALSE(flags.m_showhelp);
  EXPECT_FALSE(flags.m_listoptions);
  EXPECT_EQ(flags.m_address, nullptr);
  EXPECT_EQ(flags.m_port, -1);
  EXPECT_EQ(flags.m_priority, 128);
  EXPECT_FALSE(flags.m_fork);
  EXPECT_FALSE(flags.m_syncmode);
  // A letter followed by ":" takes an argument: p, s, o, y and d do; l, h, f and g do not.
  EXPECT_EQ(flags.m_optstring, "p:s:o:lhfy:d:g");
  EXPECT_EQ(flags.m_device, "/dev/amvideocap0");
  EXPECT_FALSE(flags.m_findsettings);
  EXPECT_TRUE(flags.m_lightoptions.empty());
}

struct CErrorCase
{
  std::vector<std::string> args;
  std::string error;
};

TEST(FlagManager, BadOptionsRaiseTheirMessage)
{
  const CErrorCase cases[] = {
    {{"-p", "256"}, "Wrong option 256 for argument -p"},
    {{"-p", "-1"}, "Wrong option -1 for argument -p"},
    {{"-p", "abc"}, "Wrong option abc for argument -p"},
    {{"-p", ""}, "Wrong option  for argument -p"},
    {{"-p", "0x100"}, "Wrong option 0x100 for argument -p"},
    {{"-p", "4294967296"}, "Wrong option 4294967296 for argument -p"},  // not wrapped to 0
    {{"-p", "-4294967295"}, "Wrong option -4294967295 for argument -p"},
    {{"-s", "host:"}, "Wrong option host: for argument -s"},
    {{"-s", "host:65536"}, "Wrong option host:65536 for argument -s"},
    {{"-s", "host:-1"}, "Wrong option host:-1 for argument -s"},
    {{"-s", "host:x"}, "Wrong option host:x for argument -s"},
    {{"-s", "host:4294967297"}, "Wrong option host:4294967297 for argument -s"},
    {{"-s", "::1:19444"}, "Wrong option ::1:19444 for argument -s"},
    {{"-s", "[::1]:"}, "Wrong option [::1]: for argument -s"},
    {{"-s", "[::1]:65536"}, "Wrong option [::1]:65536 for argument -s"},
    {{"-s", "[::1]19444"}, "Wrong option [::1]19444 for argument -s"},
    {{"-s", "[::1"}, "Wrong option [::1 for argument -s"},
    {{"-s", "[host"}, "Wrong option [host for argument -s"},
    {{"-s", "[[::1]]"}, "Wrong option [[::1]] for argument -s"},
    // The bracket form strictly: ":port" or nothing after the "]".
    {{"-s", "[::1]:1]"}, "Wrong option [::1]:1] for argument -s"},
    {{"-s", "[::1]:1:2"}, "Wrong option [::1]:1:2 for argument -s"},
    {{"-s", "[]"}, "Wrong option [] for argument -s"},
    {{"-s", "[]:99"}, "Wrong option []:99 for argument -s"},
    {{"-s", "[[::1]"}, "Wrong option [[::1] for argument -s"},
    {{"-s", "[::1%]:1]"}, "Wrong option [::1%]:1] for argument -s"},
    {{"-s", "[fe80::1%eth0:1]:19444"}, "Wrong option [fe80::1%eth0:1]:19444 for argument -s"},
    {{"-o"}, "Option o requires an argument"},
    {{"-p"}, "Option p requires an argument"},
    {{"-d"}, "Option d requires an argument"},
    {{"-y"}, "Option y requires an argument"},
    {{"-x"}, "Unkown option x"},
    {{"-G"}, "Unkown option G"},
    {{"-:"}, "Unkown option :"},
    {{"-y", "True"}, "Wrong value True for sync mode"},
    {{"-y", "maybe"}, "Wrong value maybe for sync mode"},
    {{"-y", ""}, "Wrong value  for sync mode"},
    {{"-y", "   "}, "Wrong value     for sync mode"},
    {{"-p", "999", "-h"}, "Wrong option 999 for argument -p"},
    {{"-o", "a=1", "-q", "-p", "999"}, "Unkown option q"},
  };
  for (const CErrorCase& c : cases)
  {
    CFlagManagerAML flags;
    EXPECT_EQ(Parse(flags, c.args), c.error) << c.args.front() << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
}

struct CPriorityCase
{
  const char* arg;
  int priority;
};

TEST(FlagManager, PriorityAcceptsWhatPercentIReads)
{
  // The prefix chooses the base: 0x10 is 16 and 010 is 8. The limit applies to the number read, so
  // 0xff passes as 255.
  const CPriorityCase cases[] = {
    {"255", 255}, {"0", 0}, {"0x10", 16}, {"010", 8}, {"12abc", 12}, {"+7", 7}, {" 9", 9}, {"0xff", 255},
  };
  for (const CPriorityCase& c : cases)
  {
    CFlagManagerAML flags;
    EXPECT_EQ(Parse(flags, {"-p", c.arg}), "") << c.arg;
    EXPECT_EQ(flags.m_priority, c.priority) << c.arg;
  }
}

// The fields are checked after a failed parse too, so a row with an error also states what the
// refused -s leaves behind.
struct CAddressCase
{
  std::vector<std::string> args;
  std::string error;
  const char* address;  // the address text, never null after -s
  int port;
};

TEST(FlagManager, AddressAndPort)
{
  const CAddressCase cases[] = {
    {{"-s", "host"}, "", "host", -1},
    {{"-s", "a:5", "-s", "b"}, "", "b", 5},
    {{"-s", ":99"}, "", "", 99},
    {{"-s", "10.0.0.7:65535"}, "", "10.0.0.7", 65535},
    // The address is stored before the port is examined.
    {{"-s", "host:nope"}, "Wrong option host:nope for argument -s", "host", -1},
    // In brackets, the address may hold ":"; the library gets what is inside.
    {{"-s", "[::1]:19444"}, "", "::1", 19444},
    {{"-s", "[::1]"}, "", "::1", -1},
    {{"-s", "[fe80::1%eth0]:0x10"}, "", "fe80::1%eth0", 16},
    {{"-s", "[::1%lo]:5x"}, "", "::1%lo", 5},
    {{"-s", "[10.0.0.7]:812"}, "", "10.0.0.7", 812},
    {{"-s", "a:5", "-s", "[::1]"}, "", "::1", 5},
    {{"-s", "[::1]:x"}, "Wrong option [::1]:x for argument -s", "::1", -1},
    // A "]" is part of an address without brackets.
    {{"-s", "a]b:7"}, "", "a]b", 7},
    // The form without brackets keeps its rules: the port text ends nowhere.
    {{"-s", "host:1:2"}, "", "host", 1},
    {{"-s", "host:1]"}, "", "host", 1},
  };
  for (const CAddressCase& c : cases)
  {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CFlagManagerAML flags;
    EXPECT_EQ(Parse(flags, c.args), c.error);
    ASSERT_NE(flags.m_address, nullptr);
    EXPECT_STREQ(flags.m_address, c.address);
    EXPECT_EQ(flags.m_port, c.port);
  }
}

struct CSyncCase
{
  std::vector<std::string> args;
  bool syncmode;
};

TEST(FlagManager, SyncModeWords)
{
  // A number counts as true unless it is zero as a whole: the low 32 bits of 4294967296 are all 0,
  // yet it turns the mode on. With -y given twice, the last one wins.
  const CSyncCase cases[] = {
    {{"-y", "on"}, true},   {{"-y", "2"}, true},          {{"-y", "yes please"}, true},
    {{"-y", "true"}, true}, {{"-y", "1"}, true},          {{"-y", "0x0"}, false},
    {{"-y", "off"}, false}, {{"-y", "no"}, false},        {{"-y", "on", "-y", "false"}, false},
    {{"-y", " yes"}, true}, {{"-y", "4294967296"}, true},
  };
  for (const CSyncCase& c : cases)
  {
    CFlagManagerAML flags;
    EXPECT_EQ(Parse(flags, c.args), "") << c.args[1];
    EXPECT_EQ(flags.m_syncmode, c.syncmode) << c.args[1];
  }
}

// The bad options after -h and -l must raise nothing, while the -p 7 before -l keeps its effect.
TEST(FlagManager, HelpAndListStopTheParse)
{
  {
    CFlagManagerAML flags;
    EXPECT_EQ(Parse(flags, {"-h", "-p", "999"}), "");
    EXPECT_TRUE(flags.m_showhelp);
    EXPECT_EQ(flags.m_priority, 128);
  }
  {
    CFlagManagerAML flags;
    EXPECT_EQ(Parse(flags, {"-p", "7", "-l", "-x", "-h"}), "");
    EXPECT_TRUE(flags.m_listoptions);
    EXPECT_FALSE(flags.m_showhelp);
    EXPECT_EQ(flags.m_priority, 7);
  }
}

// "stray" and "another" must neither end the parse nor shift the options after them, and "x==1"
// shows that an -o text is stored as written.
TEST(FlagManager, OptionsKeepOrderAndMayFollowOtherArguments)
{
  CFlagManagerAML flags;
  EXPECT_EQ(Parse(flags, {"-o", "speed=50", "stray", "-o", "left:value=2", "-f", "another", "-g", "-d", "/dev/x",
                          "-o", "x==1"}),
            "");
  EXPECT_EQ(flags.m_lightoptions, (std::vector<std::string>{"speed=50", "left:value=2", "x==1"}));
  EXPECT_TRUE(flags.m_fork);
  EXPECT_TRUE(flags.m_findsettings);
  EXPECT_EQ(flags.m_device, "/dev/x");
}

// Some getopt implementations, GNU's among them, move other arguments behind the options. "stray"
// stands before -p so that such a move would show up in the comparison.
TEST(FlagManager, CallersVectorIsNotReordered)
{
  std::vector<std::string> args = {"lumacast-aml", "stray", "-p", "5"};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(&arg[0]);
  std::vector<char*> before = argv;
  CFlagManagerAML flags;
  flags.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(flags.m_priority, 5);
  EXPECT_EQ(argv, before);
}

// There is not even a program name to skip here, and argv must not be read.
TEST(FlagManager, EmptyArgumentVector)
{
  CFlagManagerAML flags;
  flags.ParseCommandLine(0, nullptr);
  EXPECT_EQ(flags.m_priority, 128);
}

TEST(FlagManager, UsageTextNamesTheCurrentDevice)
{
  CFlagManagerAML flags;
  EXPECT_EQ(Parse(flags, {"-d", "/dev/x", "-h"}), "");
  std::stringstream captured;
  // The usage text goes to std::cout, so its buffer is swapped for the stream's. It is put back
  // before the check, as captured is destroyed when the test ends.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  flags.PrintHelpMessage();
  std::cout.rdbuf(old);
  EXPECT_EQ(captured.str(), UsageText("/dev/x"));
}

}  // namespace
