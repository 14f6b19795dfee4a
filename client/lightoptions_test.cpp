/*
 * Tests ApplyLightOptions against a scripted client library. The fixture points four of the
 * library's function pointers at fakes, which reach the running test's CFakeLibrary through
 * g_fake. Accepted options are recorded there as pairs of light index and text, and the tests
 * compare that record and the raised text with what they expect.
 */
#include "client/lightoptions.h"

#include "client/clientlibrary.h"
#include "flags/flagmanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The one-argument ApplyLightOptions reads this global, so the test program has to define it.
CFlagManagerAML g_flagmanager;

namespace
{

// A scripted client library: the lights it reports, the option it refuses,
// and a record of the calls that options cause.
struct CFakeLibrary
{
  std::vector<std::string> lights;
  std::string refused;  // option name refused, "" for none
  int nrlightscalls = 0;
  std::vector<std::pair<int, std::string>> setoptions;
};

CFakeLibrary* g_fake = nullptr;
// A recognisable value that is never dereferenced; the fakes compare it to see that the handle is
// passed on unchanged.
void* const kHandle = reinterpret_cast<void*>(0x1234);

int FakeGetNrLights(void* handle)
{
  EXPECT_EQ(handle, kHandle);
  g_fake->nrlightscalls++;
  return static_cast<int>(g_fake->lights.size());
}

const char* FakeGetLightName(void*, int light)
{
  // at() throws std::out_of_range, which Apply does not catch, so a search beyond the reported
  // count fails the test.
  return g_fake->lights.at(light).c_str();
}

int FakeSetOption(void* handle, int light, const char* option)
{
  EXPECT_EQ(handle, kHandle);
  std::string text = option;
  // The added blank and the match at position 0 compare the whole option name: with "saturation"
  // refused, "saturation 3" returns 0 and is not recorded.
  if (!g_fake->refused.empty() && text.rfind(g_fake->refused + " ", 0) == 0)
    return 0;
  g_fake->setoptions.emplace_back(light, text);
  return 1;
}

const char* FakeGetError(void*)
{
  return "option refused by the library";
}

class LightOptions : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_fake = &m_fake;
    lumacast_getnrlights = FakeGetNrLights;
    lumacast_getlightname = FakeGetLightName;
    lumacast_setoption = FakeSetOption;
    lumacast_geterror = FakeGetError;
    // The order sets the light numbers the tests expect: right is 0 and left is 1.
    m_fake.lights = {"right", "left"};
  }
  void TearDown() override { g_fake = nullptr; }

  // Applies the options; returns the raised text, "" when none.
  std::string Apply(const std::vector<std::string>& options)
  {
    try
    {
      ApplyLightOptions(kHandle, options);
    }
    catch (const std::string& error)
    {
      return error;
    }
    return "";
  }

  CFakeLibrary m_fake;
};

using Calls = std::vector<std::pair<int, std::string>>;

struct CAppliedCase
{
  const char* option;
  int light;
  const char* sent;
};

TEST_F(LightOptions, SplitIntoLightNameAndValue)
{
  // The two extra lights, "a" at 2 and the empty name at 3, show that the first colon splits:
  // "a:b:c=d" reaches light 2 as "b:c d", and ":speed=5" looks up the empty name like any other.
  m_fake.lights = {"right", "left", "a", ""};
  const CAppliedCase cases[] = {
    {"speed=50", -1, "speed 50"},
    {"left:speed=50", 1, "speed 50"},
    {"right:value=2", 0, "value 2"},
    {"a:b:c=d", 2, "b:c d"},
    {":speed=5", 3, "speed 5"},
    {"x==1", -1, "x =1"},
    {"=5", -1, " 5"},
    {"threshold=a=b", -1, "threshold a=b"},
  };
  for (const CAppliedCase& c : cases)
  {
    m_fake.setoptions.clear();
    EXPECT_EQ(Apply({c.option}), "") << c.option;
    EXPECT_EQ(m_fake.setoptions, (Calls{{c.light, c.sent}})) << c.option;
  }
}

struct CErrorCase
{
  const char* option;
  const char* error;
};

TEST_F(LightOptions, MalformedOrUnknownLightRaises)
{
  // The order of the checks shows in the messages. "top:speed" reports the unknown light, not the
  // absent "=", because the light is looked up first. "left:" is quoted whole, while "left:speed"
  // is quoted without its light, which has already been split off.
  const CErrorCase cases[] = {
    {"speed=1:2", "light \"speed=1\" used in option \"speed=1:2\" doesn't exist"},
    {"left:", "wrong option \"left:\", syntax is [light:]option=value"},
    {"left:speed", "wrong option \"speed\", syntax is [light:]option=value"},
    {"left:speed=", "wrong option \"speed=\", syntax is [light:]option=value"},
    {"speed=", "wrong option \"speed=\", syntax is [light:]option=value"},
    {"speed", "wrong option \"speed\", syntax is [light:]option=value"},
    {"", "wrong option \"\", syntax is [light:]option=value"},
    {"top:speed", "light \"top\" used in option \"top:speed\" doesn't exist"},
    {":speed=5", "light \"\" used in option \":speed=5\" doesn't exist"},
    {"Left:speed=5", "light \"Left\" used in option \"Left:speed=5\" doesn't exist"},
  };
  for (const CErrorCase& c : cases)
  {
    m_fake.setoptions.clear();
    EXPECT_EQ(Apply({c.option}), c.error) << c.option;
    EXPECT_TRUE(m_fake.setoptions.empty()) << c.option;
  }
}

TEST_F(LightOptions, StopsAtTheFirstFailureAfterApplyingEarlierOnes)
{
  m_fake.refused = "saturation";
  // The fake refuses the third option, so its error text is raised and the fourth is not sent.
  EXPECT_EQ(Apply({"speed=50", "left:value=2", "saturation=3", "threshold=9"}), "option refused by the library");
  EXPECT_EQ(m_fake.setoptions, (Calls{{-1, "speed 50"}, {1, "value 2"}}));

  m_fake.setoptions.clear();
  // Here "bad" fails in SplitSetting, before the library is asked to set it.
  EXPECT_NE(Apply({"speed=50", "bad", "value=1"}), "");
  EXPECT_EQ(m_fake.setoptions, (Calls{{-1, "speed 50"}}));
}

TEST_F(LightOptions, LightCountAskedOnce)
{
  EXPECT_EQ(Apply({}), "");
  // The count is requested even for an empty list, and below still once for three options.
  EXPECT_EQ(m_fake.nrlightscalls, 1);
  EXPECT_TRUE(m_fake.setoptions.empty());

  m_fake.nrlightscalls = 0;
  EXPECT_EQ(Apply({"left:a=1", "right:b=2", "c=3"}), "");
  EXPECT_EQ(m_fake.nrlightscalls, 1);
}

TEST_F(LightOptions, ReadsTheCommandLineOptions)
{
  g_flagmanager.m_lightoptions = {"left:speed=7"};
  ApplyLightOptions(kHandle);
  // The global outlives this test, so it is emptied for the others.
  g_flagmanager.m_lightoptions.clear();
  EXPECT_EQ(m_fake.setoptions, (Calls{{1, "speed 7"}}));
}

}  // namespace
