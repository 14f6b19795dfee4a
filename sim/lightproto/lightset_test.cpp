/*
 * Checks the built-in ring, the text form of a light and the config file loader. Failures are
 * matched by a part of the message, so the tests fix which rule refused the input as well as the
 * refusal. The loader test rewrites one temporary file step by step and removes it before its last
 * check.
 */
#include "sim/lightproto/lightset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

TEST(LightSet, DefaultRingSplitsCleanlyAtTheMiddle)
{
  std::vector<SLight> lights = DefaultLights();
  std::vector<std::string> names;
  for (const SLight& light : lights)
    names.push_back(light.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"top1", "top2", "top3", "top4", "right1", "right2", "right3", "bottom1",
                                      "bottom2", "bottom3", "bottom4", "left1", "left2", "left3"}));
  std::string error;
  EXPECT_TRUE(CheckLightSet(lights, error)) << error;
  // No light straddles the vertical middle line, so a frame split into a left
  // and a right colour gives every light one of the two.
  for (const SLight& light : lights)
    EXPECT_TRUE(light.x1 <= 0.5 || light.x0 >= 0.5) << light.name;
}

TEST(LightSet, ParsesAndFormatsExactly)
{
  SLight light;
  std::string error;
  // Mixes single and double blanks and a tab. The sixteen-digit fraction is the text that reads
  // back as exactly 1.0 / 3.0, hence the plain comparison below.
  ASSERT_TRUE(ParseLight("tv.left-1 0 0.3333333333333333\t0.25  1", light, error)) << error;
  EXPECT_EQ(light.name, "tv.left-1");
  EXPECT_EQ(light.x1, 1.0 / 3.0);
  EXPECT_EQ(light.y0, 0.25);
  SLight again;
  ASSERT_TRUE(ParseLight(FormatLight(light), again, error)) << error;
  EXPECT_EQ(again.x1, light.x1);
  EXPECT_EQ(again.y1, 1.0);
}

TEST(LightSet, RefusesBadLights)
{
  // The long name has 32 characters, one over the limit; 0.5 0.5 is a region without width; nan is
  // refused as a number before the region is looked at.
  struct SCase
  {
    const char* text;
    const char* error;
  } cases[] = {
    {"", "missing light name"},
    {"a\x01 0 1 0 1", "bad name"},
    {"abcdefghijabcdefghijabcdefghijab 0 1 0 1", "bad name"},
    {"a 0 1 0", "needs four numbers"},
    {"a 0 1 0 x", "\"x\" is not a number"},
    {"a 0 1 0 +1", "\"+1\" is not a number"},
    {"a 0 1 0 1 5", "unexpected text"},
    {"a 0.5 0.5 0 1", "is not 0 <= x0 < x1 <= 1"},
    {"a 0 1.5 0 1", "is not 0 <= x0 < x1 <= 1"},
    {"a 0 1 -0.1 1", "is not 0 <= x0 < x1 <= 1"},
    {"a 0 1 0 nan", "is not a number"},
  };
  for (const SCase& c : cases)
  {
    SLight light;
    std::string error;
    EXPECT_FALSE(ParseLight(c.text, light, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave " << error;
  }
}

TEST(LightSet, LoadsAConfigFileAndNamesTheBadLine)
{
  char path[] = "/tmp/lightset_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::vector<SLight> lights;
  std::string error;
  {
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // it is loaded. Covered are a comment, an empty line, a CRLF end and an indented light.
    std::ofstream(path) << "# two lights\n\nleft 0 0.5 0 1\r\n  right 0.5 1 0 1\n";
  }
  ASSERT_TRUE(LoadLightsFile(path, lights, error)) << error;
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_EQ(lights[1].name, "right");
  {
    // Both lines parse, so the duplicate is found only by the check of the whole set and the
    // message carries no line number.
    std::ofstream(path) << "left 0 0.5 0 1\nleft 0.5 1 0 1\n";
  }
  EXPECT_FALSE(LoadLightsFile(path, lights, error));
  EXPECT_NE(error.find("light name \"left\" used twice"), std::string::npos) << error;
  {
    std::ofstream(path) << "left 0 0.5 0 1\nright 1 0.5 0 1\n";
  }
  EXPECT_FALSE(LoadLightsFile(path, lights, error));
  EXPECT_NE(error.find(std::string(path) + " line 2: light right: region"), std::string::npos) << error;
  {
    std::ofstream(path) << "# nothing\n";
  }
  EXPECT_FALSE(LoadLightsFile(path, lights, error));
  EXPECT_NE(error.find("0 lights, expected 1 to 256"), std::string::npos) << error;
  std::remove(path);
  EXPECT_FALSE(LoadLightsFile(path, lights, error));
  EXPECT_EQ(error, std::string("cannot open light config ") + path);
}
