#include "addon/addonsettings.h"
#include "addon/commandlinebuilder.h"
#include "addon/settingsfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

// Only what is set reaches the line, in both forms, whether a value is empty
// or its key is missing: the daemon refuses "-s host:" and "-o speed=".
TEST(CommandLineBuilder, OnlyWhatIsSetIsPrinted)
{
  const char kOptions[] = " -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 -o threshold=20 "
                          "-o value=1.0";
  struct CRuleCase
  {
    const char* name;
    std::vector<std::string> unset;  // the keys made empty (or left out)
    std::string line;
  };
  const std::vector<CRuleCase> cases = {
    {"empty port: the library's default port", {"hostport"}, "-p 100 -s 10.0.0.7" + std::string(kOptions)},
    {"empty address before a port stays", {"hostip"}, "-p 100 -s :812" + std::string(kOptions)},
    {"empty address and port: no -s", {"hostip", "hostport"}, "-p 100" + std::string(kOptions)},
    {"an empty value leaves its option out",
     {"movie_autospeed"},
     "-p 100 -s 10.0.0.7:812 -o interpolation=true -o saturation=1.5 -o speed=60 -o threshold=20 -o value=1.0"},
    {"the others keep their order",
     {"movie_interpolation", "movie_threshold"},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o saturation=1.5 -o speed=60 -o value=1.0"},
    {"the last one",
     {"movie_value"},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 -o threshold=20"},
    {"nothing set",
     {"hostip", "hostport", "movie_autospeed", "movie_interpolation", "movie_saturation", "movie_speed",
      "movie_threshold", "movie_value"},
     "-p 100"},
    {"nothing set but the disable switch",
     {"hostip", "hostport", "movie_autospeed", "movie_interpolation", "movie_saturation", "movie_speed",
      "movie_threshold", "movie_value", "+lumdisable"},
     "-p 255"},
  };
  for (const CRuleCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    CEntries empty = FullEntries();
    CEntries missing = FullEntries();
    for (const std::string& key : c.unset)
    {
      bool on = key[0] == '+';  // "+key": the switch turned on
      empty = on ? With(empty, key.substr(1), "true") : With(empty, key, "");
      missing = on ? With(missing, key.substr(1), "true") : Without(missing, key);
    }
    const std::pair<const char*, std::string> files[] = {
      {"older form, empty value", OldForm(empty)},
      {"older form, key missing", OldForm(missing)},
      {"newer form, empty element", NewForm(empty)},
      {"newer form, element missing", NewForm(missing)},
    };
    for (const auto& file : files)
    {
      SCOPED_TRACE(file.first);
      CLumacastAddonSettings settings;
      settings.LoadFromText(file.second);
      EXPECT_EQ(settings.BuildCommandLine(), c.line);
      EXPECT_TRUE(settings.m_leftout.empty());  // empty values are left out silently
    }
  }
}

// A value set to what the daemon would refuse where it is written is left
// out as an empty one is, and named in one line; an address that holds ":"
// is written in brackets.
TEST(CommandLineBuilder, OnlyWhatTheDaemonAcceptsIsPrinted)
{
  const std::string kOptions = " -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed=60 "
                               "-o threshold=20 -o value=1.0";
  struct CRefusedCase
  {
    CEntries changes;
    std::string line;
    std::vector<std::string> leftout;
  };
  const std::string kNoPort = "-p 100 -s 10.0.0.7" + kOptions;
  const std::string kNotAPort = "\" left out: not a port from 0 to 65535\n";
  const std::vector<CRefusedCase> cases = {
    {{{"hostip", "::1"}, {"hostport", "19444"}}, "-p 100 -s [::1]:19444" + kOptions, {}},
    {{{"hostip", "::1"}, {"hostport", ""}}, "-p 100 -s [::1]" + kOptions, {}},
    {{{"hostip", "fe80::1%eth0"}}, "-p 100 -s [fe80::1%eth0]:812" + kOptions, {}},
    {{{"hostport", "99999"}}, kNoPort, {"Setting hostport \"99999" + kNotAPort}},
    {{{"hostport", "-1"}}, kNoPort, {"Setting hostport \"-1" + kNotAPort}},
    {{{"hostport", "port"}}, kNoPort, {"Setting hostport \"port" + kNotAPort}},
    {{{"hostport", "\xEF\xBC\x91\xEF\xBC\x99"}},
     kNoPort,
     {"Setting hostport \"\xEF\xBC\x91\xEF\xBC\x99" + kNotAPort}},
    {{{"hostport", "4294967296"}}, kNoPort, {"Setting hostport \"4294967296" + kNotAPort}},
    // What -s accepts is kept as it stands.
    {{{"hostport", "0x10"}}, "-p 100 -s 10.0.0.7:0x10" + kOptions, {}},
    {{{"hostip", "::1"}, {"hostport", "99999"}},
     "-p 100 -s [::1]" + kOptions,
     {"Setting hostport \"99999" + kNotAPort}},
    {{{"hostip", ""}, {"hostport", "99999"}}, "-p 100" + kOptions, {"Setting hostport \"99999" + kNotAPort}},
    {{{"hostip", "[::1]"}},
     "-p 100 -s :812" + kOptions,
     {"Setting hostip \"[::1]\" left out: -s cannot carry this address\n"}},
    {{{"movie_saturation", "1:5"}},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o speed=60 -o threshold=20 -o value=1.0",
     {"Setting movie_saturation \"1:5\" left out: -o would take \"saturation=1\" for the name of a light\n"}},
    {{{"movie_value", "1:"}, {"movie_speed", "a:b=c"}},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o threshold=20",
     {"Setting movie_speed \"a:b=c\" left out: -o would take \"speed=a\" for the name of a light\n",
      "Setting movie_value \"1:\" left out: wrong option \"value=1:\", syntax is [light:]option=value\n"}},
    // Port 0 means "not set", as in the add-on: left out silently.
    {{{"hostport", "0"}}, kNoPort, {}},
    {{{"hostport", "0x0"}}, kNoPort, {}},
    {{{"hostip", "::1"}, {"hostport", "0"}}, "-p 100 -s [::1]" + kOptions, {}},
    {{{"hostip", ""}, {"hostport", "0"}}, "-p 100" + kOptions, {}},
    // What the bracket form refuses: a scope id with "]" or ":", a port
    // text with "]" or ":" after the brackets.
    {{{"hostip", "::1%]"}},
     "-p 100 -s :812" + kOptions,
     {"Setting hostip \"::1%]\" left out: -s cannot carry this address\n"}},
    {{{"hostip", "fe80::1%eth0:1"}},
     "-p 100 -s :812" + kOptions,
     {"Setting hostip \"fe80::1%eth0:1\" left out: -s cannot carry this address\n"}},
    {{{"hostip", "::1"}, {"hostport", "1]"}},
     "-p 100 -s [::1]" + kOptions,
     {"Setting hostport \"1]" + kNotAPort}},
    {{{"hostport", "1]"}}, "-p 100 -s 10.0.0.7:1]" + kOptions, {}},
    {{{"hostip", "::1%lo"}, {"hostport", "19444"}}, "-p 100 -s [::1%lo]:19444" + kOptions, {}},
    // "=" belongs to the value.
    {{{"movie_speed", "=5"}},
     "-p 100 -s 10.0.0.7:812 -o autospeed=0 -o interpolation=true -o saturation=1.5 -o speed==5 "
     "-o threshold=20 -o value=1.0",
     {}},
  };
  for (const CRefusedCase& c : cases)
  {
    CEntries entries = FullEntries();
    for (const auto& change : c.changes)
      entries = With(entries, change.first, change.second);
    SCOPED_TRACE(c.line);
    for (const std::string& text : {OldForm(entries), NewForm(entries)})
    {
      CLumacastAddonSettings settings;
      settings.LoadFromText(text);
      EXPECT_EQ(settings.BuildCommandLine(), c.line);
      EXPECT_EQ(settings.m_leftout, c.leftout);
    }
  }
}

// The builder on its own: the priority first, then each part in the order
// it is added.
TEST(CommandLineBuilder, PartsInTheOrderAdded)
{
  CCommandLineBuilder line(7);
  EXPECT_EQ(line.Line(), "-p 7");
  line.AddServer("hostip", "fe80::1%eth0", "hostport", "0x10");
  line.AddLightOption("movie_speed", "speed", "60");
  line.AddLightOption("movie_value", "value", "");
  line.AddServer("hostip", "", "hostport", "0");
  EXPECT_EQ(line.Line(), "-p 7 -s [fe80::1%eth0]:0x10 -o speed=60");
  EXPECT_TRUE(line.LeftOut().empty());
}

}  // namespace
