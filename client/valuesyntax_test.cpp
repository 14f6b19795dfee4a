#include "client/valuesyntax.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct CSplitCase
{
  const char* text;
  bool split;
  const char* address;
  bool hasport;
  const char* port;
};

// The two forms of -s; a bracketed text is taken only in its strict form.
TEST(ValueSyntax, SplitServerAddress)
{
  const CSplitCase cases[] = {
    {"host", true, "host", false, ""},
    {"host:", true, "host", true, ""},
    {"host:1:2", true, "host", true, "1:2"},  // the port text is read as a number afterwards
    {"a]b:1]", true, "a]b", true, "1]"},
    {":99", true, "", true, "99"},
    {"", true, "", false, ""},
    {"[::1]", true, "::1", false, ""},
    {"[::1]:", true, "::1", true, ""},
    {"[::1]:19444", true, "::1", true, "19444"},
    {"[::1]:5x", true, "::1", true, "5x"},
    {"[::1]:x", true, "::1", true, "x"},
    {"[fe80::1%eth0]:19444", true, "fe80::1%eth0", true, "19444"},
    {"[::1%lo]", true, "::1%lo", false, ""},
    {"[127.0.0.1]:812", true, "127.0.0.1", true, "812"},
    {"[a%b]c]", false, "", false, ""},
    {"[::1]:1]", false, "", false, ""},
    {"[::1]:1:2", false, "", false, ""},
    {"[::1]:[2]", false, "", false, ""},
    {"[]", false, "", false, ""},
    {"[]:99", false, "", false, ""},
    {"[[::1]", false, "", false, ""},
    {"[[::1]]:19444", false, "", false, ""},
    {"[::1", false, "", false, ""},
    {"[::1]x", false, "", false, ""},
    {"[::1%]]:19444", false, "", false, ""},
    {"[::1%]:1]", false, "", false, ""},
    {"[fe80::1%eth0:1]:19444", false, "", false, ""},
    {"[fe80::1%:]", false, "", false, ""},
  };
  for (const CSplitCase& c : cases)
  {
    SCOPED_TRACE(c.text);
    std::string address = "unchanged";
    bool hasport = false;
    std::string port = "unchanged";
    EXPECT_EQ(SplitServerAddress(c.text, address, hasport, port), c.split);
    EXPECT_EQ(address, c.split ? c.address : "unchanged");
    EXPECT_EQ(port, c.split ? c.port : "unchanged");
    EXPECT_EQ(hasport, c.hasport);
  }
}

// JoinServerAddress writes what SplitServerAddress reads back, but for an
// address that must be bracketed and that the bracket form refuses.
TEST(ValueSyntax, ServerAddressRoundTrip)
{
  struct CJoinCase
  {
    const char* address;
    const char* port;
    const char* text;
    bool readsback;
  };
  const CJoinCase cases[] = {
    {"10.0.0.7", "812", "10.0.0.7:812", true},
    {"host", "", "host", true},
    {"", "812", ":812", true},
    {"::1", "19444", "[::1]:19444", true},
    {"::1", "", "[::1]", true},
    {"fe80::1%eth0", "812", "[fe80::1%eth0]:812", true},
    {"a]b", "1", "a]b:1", true},
    {"a%b:c", "", "[a%b:c]", false},
    {"::1%a]", "1", "[::1%a]]:1", false},
    {"[x", "", "[[x]", false},
    {"[x]", "", "[[x]]", false},
    {"a]:b", "", "[a]:b]", false},
    {"::1", "1]", "[::1]:1]", false},
  };
  for (const CJoinCase& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JoinServerAddress(c.address, c.port), c.text);
    std::string address;
    bool hasport = false;
    std::string port;
    bool split = SplitServerAddress(c.text, address, hasport, port);
    EXPECT_EQ(split && address == c.address && hasport == (*c.port != '\0') && port == c.port, c.readsback);
    EXPECT_EQ(ServerAddressReadsBack(c.address, c.port), c.readsback);
  }
}

}  // namespace
