/*
 * Checks option parsing and its messages without a client or a server. Accepted values go in
 * through ApplyOption and come back through FormatOption, which covers both directions of the
 * table lookup at once. Refused values are compared by their full error text, so a change of
 * wording in lightoptions.cpp has to be made here too.
 */
#include "sim/lumacast/lightoptions.h"

#include <gtest/gtest.h>

TEST(LightOptions, AcceptsValuesInRange)
{
  // shown differs from value where the spelling is not kept: "0" and "1" for interpolation come
  // back as words, "1e1" as "10". Other rows sit on the limits to show that these are included.
  struct SCase
  {
    const char* name;
    const char* value;
    const char* shown;
  } cases[] = {
    {"speed", "0", "0"},
    {"speed", "100", "100"},
    {"speed", "60.5", "60.5"},
    {"autospeed", "25", "25"},
    {"interpolation", "true", "true"},
    {"interpolation", "0", "false"},
    {"interpolation", "1", "true"},
    {"saturation", "1.5", "1.5"},
    {"saturation", "20", "20"},
    {"value", "0", "0"},
    {"threshold", "255", "255"},
    {"threshold", "1e1", "10"},
  };
  for (const SCase& c : cases)
  {
    SLightOptions options;
    std::string error, text;
    EXPECT_TRUE(ApplyOption(c.name, c.value, options, error)) << c.name << " " << c.value << ": " << error;
    ASSERT_TRUE(FormatOption(c.name, options, text, error));
    EXPECT_EQ(text, c.shown) << c.name << " " << c.value;
  }
}

TEST(LightOptions, RefusesWithTheOptionAndItsRange)
{
  // Most number rows lie just past a limit, such as 101, 20.5 and 256. "True" shows that case
  // matters.
  struct SCase
  {
    const char* name;
    const char* value;
    const char* error;
  } cases[] = {
    {"speed", "500", "option speed: value 500 out of range 0-100"},
    {"speed", "-1", "option speed: value -1 out of range 0-100"},
    {"speed", "", "option speed: value \"\" is not a number"},
    {"speed", "12abc", "option speed: value \"12abc\" is not a number"},
    {"autospeed", "101", "option autospeed: value 101 out of range 0-100"},
    {"saturation", "20.5", "option saturation: value 20.5 out of range 0-20"},
    {"value", "inf", "option value: value \"inf\" is not a number"},
    {"threshold", "256", "option threshold: value 256 out of range 0-255"},
    {"interpolation", "True", "option interpolation: value \"True\" is not one of true, false, 1, 0"},
    {"foo", "1", "unknown option \"foo\""},
    {"", "5", "unknown option \"\""},
  };
  for (const SCase& c : cases)
  {
    SLightOptions options;
    std::string error;
    EXPECT_FALSE(ApplyOption(c.name, c.value, options, error)) << c.name << " " << c.value;
    EXPECT_EQ(error, c.error);
    // Speed starts at 100, so for the speed rows this shows that the refused value was not stored.
    EXPECT_EQ(options.speed, 100.0);  // nothing changed
  }
}

TEST(LightOptions, DescribesEveryOptionOnOneLine)
{
  // Must stop the test on failure, because the loop runs to OptionCount() and indexes names, which
  // has six entries in table order.
  ASSERT_EQ(OptionCount(), 6);
  const char* names[] = {"speed", "autospeed", "interpolation", "saturation", "value", "threshold"};
  for (int i = 0; i < OptionCount(); i++)
  {
    std::string line = OptionDescription(i);
    // rfind from position 0 can match only at the very start, so 0 means that the line begins with
    // the name and a colon.
    EXPECT_EQ(line.rfind(std::string(names[i]) + ": ", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  // The nearest indexes on either side of the valid 0-5.
  EXPECT_STREQ(OptionDescription(-1), "");
  EXPECT_STREQ(OptionDescription(6), "");
}

TEST(LightOptions, SplitsNameAndValueAtTheFirstSpace)
{
  std::string_view name, value;
  // Only the first space separates, and "=" has no special meaning.
  ASSERT_TRUE(SplitOptionText("x =1", name, value));
  EXPECT_EQ(name, "x");
  EXPECT_EQ(value, "=1");
  // A leading space gives an empty name. The split accepts it, and ApplyOption later refuses "" as
  // an unknown option.
  ASSERT_TRUE(SplitOptionText(" 5", name, value));
  EXPECT_EQ(name, "");
  EXPECT_EQ(value, "5");
  EXPECT_FALSE(SplitOptionText("speed", name, value));
}
