/*
 * Checks the colour arithmetic with hand-computed numbers. The shaping test runs a table of
 * colours through Shape, which rounds the result to ints so that rows compare exactly. The
 * smoothing test calls SmoothColour on doubles and changes one options object step by step, so its
 * blocks depend on their order.
 */
#include "sim/lumacast/lightcolour.h"

#include <gtest/gtest.h>

namespace
{
struct SColour
{
  int r, g, b;
  bool operator==(const SColour& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Lets a failed comparison print the channels as numbers; gtest finds it because it shares
// SColour's namespace.
std::ostream& operator<<(std::ostream& out, const SColour& c)
{
  return out << c.r << "," << c.g << "," << c.b;
}

SColour Shape(const SLightOptions& options, double r, double g, double b)
{
  double rgb[3] = {r, g, b};
  ShapeColour(options, rgb);
  return {ChannelToInt(rgb[0]), ChannelToInt(rgb[1]), ChannelToInt(rgb[2])};
}
}  // namespace

TEST(LightColour, ShapesByThresholdSaturationAndValue)
{
  SLightOptions plain;
  SLightOptions dark;
  dark.threshold = 40;
  SLightOptions grey;
  grey.saturation = 0;
  SLightOptions vivid;
  vivid.saturation = 10;
  SLightOptions bright;
  bright.value = 2;
  SLightOptions dim;
  dim.value = 0.5;
  struct SCase
  {
    // A reference, so the options objects above must be named locals that outlive the table.
    const SLightOptions& options;
    SColour in;
    SColour out;
  } cases[] = {
    {plain, {12, 200, 99}, {12, 200, 99}},
    {dark, {39, 10, 0}, {0, 0, 0}},
    {dark, {40, 10, 0}, {40, 10, 0}},
    {grey, {200, 100, 50}, {200, 200, 200}},
    {vivid, {200, 100, 50}, {200, 67, 0}},  // stops where the dimmest channel reaches 0
    {bright, {100, 50, 0}, {200, 100, 0}},
    {bright, {170, 100, 0}, {255, 150, 0}},  // the brightest channel stops at 255, hue kept
    {dim, {100, 51, 0}, {50, 26, 0}},
  };
  // The rows at 39 and 40 show that a colour exactly at the threshold survives. In the dim row 51
  // * 0.5 = 25.5 rounds up to 26.
  for (const SCase& c : cases)
    EXPECT_EQ(Shape(c.options, c.in.r, c.in.g, c.in.b), c.out) << c.in;
}

TEST(LightColour, SmoothsBySpeedAutospeedAndElapsedTime)
{
  double target[3] = {200, 100, 0};
  SLightOptions options;
  double state[3] = {0, 0, 0};
  SmoothColour(options, target, 100000, state);  // speed 100: at once
  EXPECT_EQ(state[0], 200);
  EXPECT_EQ(state[1], 100);

  options.speed = 50;
  // SmoothColour overwrites the state it is given, so each block starts from its own array.
  double half[3] = {0, 0, 0};
  SmoothColour(options, target, 100000, half);
  EXPECT_DOUBLE_EQ(half[0], 100);

  // Speed is still 50 here, so the step is 0.5 + 0.4 = 0.9 and 0 moves to 180 of 200.
  options.autospeed = 51;  // the change of 200 adds 51 % * 200 / 255 = 40 %
  double faster[3] = {0, 0, 0};
  SmoothColour(options, target, 100000, faster);
  EXPECT_NEAR(faster[0], 180, 1e-9);

  // Autospeed has to go back to 0, or the step per 100 ms would start from 0.9. With 0.5 the 200
  // ms give 1 - 0.5^2 = 0.75, which is 150 of 200.
  options.autospeed = 0;
  options.interpolation = true;  // two 100 ms steps of 50 % in 200 ms
  double timed[3] = {0, 0, 0};
  SmoothColour(options, target, 200000, timed);
  EXPECT_NEAR(timed[0], 150, 1e-9);

  // Interpolation is still on: 1 - 1^1 = 0, so speed 0 without autospeed holds the colour however
  // much time passes.
  options.speed = 0;
  double frozen[3] = {7, 7, 7};
  SmoothColour(options, target, 100000, frozen);
  EXPECT_EQ(frozen[0], 7);
}
