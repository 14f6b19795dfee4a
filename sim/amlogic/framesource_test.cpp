/*
 * Checks the pictures DrawPattern draws and the frame number FileFrameIndex picks for a given
 * time. Draw produces one whole frame for a pattern and a time in seconds, and At reads single
 * pixels back from it for comparison. Time is an argument, so the tests place themselves at exact
 * moments without waiting.
 */
#include "sim/amlogic/framesource.h"

#include <gtest/gtest.h>

#include <vector>

namespace amlsim
{
namespace
{

struct CPixel
{
  int m_blue;
  int m_green;
  int m_red;
  bool operator==(const CPixel& other) const
  {
    return m_blue == other.m_blue && m_green == other.m_green && m_red == other.m_red;
  }
  bool operator!=(const CPixel& other) const { return !(*this == other); }
};

// Rows start kSimRowBytes apart and each pixel takes three bytes, blue first. Coordinates are not
// range checked, so x and y must lie inside the frame.
CPixel At(const std::vector<unsigned char>& frame, int x, int y)
{
  const unsigned char* p = frame.data() + y * kSimRowBytes + x * 3;
  return {p[0], p[1], p[2]};
}

std::vector<unsigned char> Draw(EPattern pattern, double seconds, const unsigned char* solid = nullptr)
{
  static const unsigned char black[3] = {0, 0, 0};
  // The 0xEE fill gives bytes that the drawing leaves untouched a recognisable value instead of a
  // plausible black.
  std::vector<unsigned char> frame(kSimFrameBytes, 0xEE);
  DrawPattern(pattern, solid != nullptr ? solid : black, seconds, frame.data());
  return frame;
}

TEST(DrawPattern, CornerFollowsItsFormulaEverywhere)
{
  std::vector<unsigned char> frame = Draw(EPattern::Corner, 12.3);
  EXPECT_EQ(frame[0], 10);
  EXPECT_EQ(frame[1], 20);
  EXPECT_EQ(frame[2], 30);
  // Red wraps at 256: at x=159, y=159 the sum is 348, and 348 & 255 gives 92.
  for (int y = 0; y < kSimFrameHeight; y++)
    for (int x = 0; x < kSimFrameWidth; x++)
      ASSERT_EQ(At(frame, x, y), (CPixel{x + 10, y + 20, (x + y + 30) & 255})) << x << "," << y;
}

TEST(DrawPattern, SplitIsRedLeftOfColumn80AndBlueFromIt)
{
  std::vector<unsigned char> frame = Draw(EPattern::Split, 0.0);
  for (int y : {0, 77, 159})
  {
    EXPECT_EQ(At(frame, 0, y), (CPixel{0, 0, 255}));
    EXPECT_EQ(At(frame, 79, y), (CPixel{0, 0, 255}));
    EXPECT_EQ(At(frame, 80, y), (CPixel{255, 0, 0}));
    EXPECT_EQ(At(frame, 159, y), (CPixel{255, 0, 0}));
  }
  EXPECT_EQ(Draw(EPattern::Split, 55.5), frame);
}

TEST(DrawPattern, SolidFillsEveryPixel)
{
  const unsigned char colour[3] = {1, 2, 3};
  std::vector<unsigned char> frame = Draw(EPattern::Solid, 0.0, colour);
  for (size_t i = 0; i < kSimFrameBytes; i += 3)
    ASSERT_EQ(At(frame, static_cast<int>(i % kSimRowBytes) / 3, static_cast<int>(i / kSimRowBytes)),
              (CPixel{1, 2, 3}));
}

TEST(DrawPattern, BarsMoveTwentyColumnsASecond)
{
  std::vector<unsigned char> start = Draw(EPattern::Bars, 0.0);
  EXPECT_EQ(At(start, 0, 0), (CPixel{255, 255, 255}));  // white
  EXPECT_EQ(At(start, 19, 100), (CPixel{255, 255, 255}));
  EXPECT_EQ(At(start, 20, 100), (CPixel{0, 255, 255}));  // yellow
  EXPECT_EQ(At(start, 159, 0), (CPixel{0, 0, 0}));       // black
  std::vector<unsigned char> later = Draw(EPattern::Bars, 1.0);
  EXPECT_EQ(At(later, 0, 0), (CPixel{0, 255, 255}));
  // Eight seconds at 20 columns a second is 160 columns, which brings the bars back to their
  // start.
  EXPECT_EQ(Draw(EPattern::Bars, 8.0), start);  // full turn
}

TEST(DrawPattern, RainbowTurnsWithTime)
{
  std::vector<unsigned char> start = Draw(EPattern::Rainbow, 0.0);
  EXPECT_EQ(At(start, 0, 0), (CPixel{0, 0, 255}));  // hue 0 is red
  EXPECT_EQ(At(start, 0, 0), At(start, 0, 159));
  EXPECT_NE(At(start, 0, 0), At(start, 80, 0));
  EXPECT_NE(Draw(EPattern::Rainbow, 2.5), start);
  EXPECT_EQ(At(Draw(EPattern::Rainbow, 5.0), 0, 0), At(start, 80, 0));  // half a turn
}

TEST(FileFrameIndex, TenFramesASecondInALoop)
{
  EXPECT_EQ(FileFrameIndex(0.0, 3), 0);
  // The times lie in the middle of a tenth, so floating point rounding cannot tip them into a
  // neighbouring frame.
  EXPECT_EQ(FileFrameIndex(0.15, 3), 1);
  EXPECT_EQ(FileFrameIndex(0.25, 3), 2);
  // 0.35 seconds is frame 3, which wraps to 0 in a file of three frames.
  EXPECT_EQ(FileFrameIndex(0.35, 3), 0);
  EXPECT_EQ(FileFrameIndex(100.0, 1), 0);
}

}  // namespace
}  // namespace amlsim
