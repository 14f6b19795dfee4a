#include "sim/amlogic/framesource.h"

#include <cmath>
#include <cstring>

namespace amlsim
{
namespace
{

// Bar colours, blue, green, red.
const unsigned char kBars[8][3] = {
  {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0}, {255, 0, 255}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0},
};
// Both the width of a bar and the columns moved per second. Eight bars of 20 fill the 160 columns
// exactly, so the picture repeats every eight seconds.
constexpr int kBarWidth = 20;
constexpr double kRainbowPeriod = 10.0;

void SetPixel(unsigned char* frame, int x, int y, unsigned char blue, unsigned char green, unsigned char red)
{
  unsigned char* pixel = frame + y * kSimRowBytes + x * 3;
  pixel[0] = blue;
  pixel[1] = green;
  pixel[2] = red;
}

// Hue in [0, 1) to a fully saturated, fully bright colour, blue, green, red.
void HueToColour(double hue, unsigned char* colour)
{
  double scaled = hue * 6.0;
  int sector = static_cast<int>(scaled) % 6;
  double fraction = scaled - std::floor(scaled);
  // Hue 0.25 scales to 1.5: sector 1, fraction 0.5, rising 128, falling 127, which gives red 127,
  // green 255, blue 0.
  unsigned char rising = static_cast<unsigned char>(fraction * 255.0 + 0.5);
  unsigned char falling = static_cast<unsigned char>(255 - rising);
  unsigned char r = 0;
  unsigned char g = 0;
  unsigned char b = 0;
  switch (sector)
  {
    case 0:
      r = 255;
      g = rising;
      break;
    case 1:
      r = falling;
      g = 255;
      break;
    case 2:
      g = 255;
      b = rising;
      break;
    case 3:
      g = falling;
      b = 255;
      break;
    case 4:
      r = rising;
      b = 255;
      break;
    default:
      r = 255;
      b = falling;
      break;
  }
  colour[0] = b;
  colour[1] = g;
  colour[2] = r;
}

// Copies the first row to all others.
void RepeatFirstRow(unsigned char* frame)
{
  // Starts at row 1 because memcpy must not copy a row onto itself.
  for (int y = 1; y < kSimFrameHeight; y++)
    memcpy(frame + y * kSimRowBytes, frame, kSimRowBytes);
}

}  // namespace

void DrawPattern(EPattern pattern, const unsigned char* solid, double seconds, unsigned char* frame)
{
  switch (pattern)
  {
    case EPattern::Bars:
    {
      int shift = static_cast<int>(std::fmod(seconds * kBarWidth, kSimFrameWidth));
      for (int x = 0; x < kSimFrameWidth; x++)
      {
        // After 1.5 seconds the shift is 30, so column 0 shows bar 1 and column 10 bar 2. The sum
        // can reach 318, giving 15, which the remainder brings back to bar 7.
        const unsigned char* bar = kBars[((x + shift) / kBarWidth) % 8];
        SetPixel(frame, x, 0, bar[0], bar[1], bar[2]);
      }
      RepeatFirstRow(frame);
      break;
    }
    case EPattern::Split:
      for (int x = 0; x < kSimFrameWidth; x++)
      {
        if (x < kSimFrameWidth / 2)
          SetPixel(frame, x, 0, 0, 0, 255);
        else
          SetPixel(frame, x, 0, 255, 0, 0);
      }
      RepeatFirstRow(frame);
      break;
    case EPattern::Rainbow:
    {
      double turn = std::fmod(seconds / kRainbowPeriod, 1.0);
      for (int x = 0; x < kSimFrameWidth; x++)
      {
        unsigned char colour[3];
        // Wraps the hue into the range HueToColour expects: a turn of 0.75 at column 80 makes
        // 1.25, so 0.25.
        HueToColour(std::fmod(turn + static_cast<double>(x) / kSimFrameWidth, 1.0), colour);
        SetPixel(frame, x, 0, colour[0], colour[1], colour[2]);
      }
      RepeatFirstRow(frame);
      break;
    }
    case EPattern::Corner:
      for (int y = 0; y < kSimFrameHeight; y++)
        for (int x = 0; x < kSimFrameWidth; x++)
          SetPixel(frame, x, y, static_cast<unsigned char>(x + 10), static_cast<unsigned char>(y + 20),
                   static_cast<unsigned char>((x + y + 30) & 255));
      break;
    case EPattern::File:
      memset(frame, 0, kSimFrameBytes);
      break;
    case EPattern::Solid:
      for (int x = 0; x < kSimFrameWidth; x++)
        SetPixel(frame, x, 0, solid[0], solid[1], solid[2]);
      RepeatFirstRow(frame);
      break;
  }
}

void ConvertThroughYuv(EMatrix matrix, unsigned char* frame)
{
  double kr = matrix == EMatrix::Bt709 ? 0.2126 : 0.299;
  double kb = matrix == EMatrix::Bt709 ? 0.0722 : 0.114;
  double kg = 1.0 - kr - kb;
  auto clamp = [](double value) {
    long rounded = std::lround(value);
    return static_cast<unsigned char>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
  };
  for (size_t at = 0; at < kSimFrameBytes; at += 3)
  {
    double b = frame[at] / 255.0;
    double g = frame[at + 1] / 255.0;
    double r = frame[at + 2] / 255.0;
    double ey = kr * r + kg * g + kb * b;
    double y = clamp(16.0 + 219.0 * ey);
    double cb = clamp(128.0 + 224.0 * (b - ey) / (2.0 * (1.0 - kb)));
    double cr = clamp(128.0 + 224.0 * (r - ey) / (2.0 * (1.0 - kr)));
    // The blitter's BT.601 limited-range matrix.
    double luma = 1.164383 * (y - 16.0);
    frame[at] = clamp(luma + 2.017232 * (cb - 128.0));
    frame[at + 1] = clamp(luma - 0.391762 * (cb - 128.0) - 0.812968 * (cr - 128.0));
    frame[at + 2] = clamp(luma + 1.596027 * (cr - 128.0));
  }
}

void ScaledBytes(const unsigned char* frame, int width, int height, size_t offset, size_t count,
                 unsigned char* out)
{
  if (width == kSimFrameWidth && height == kSimFrameHeight)
  {
    memcpy(out, frame + offset, count);
    return;
  }
  size_t row = static_cast<size_t>(width) * 3;
  for (size_t i = 0; i < count; i++)
  {
    size_t at = offset + i;
    size_t y = at / row;
    size_t x = (at % row) / 3;
    size_t sx = x * kSimFrameWidth / static_cast<size_t>(width);
    size_t sy = y * kSimFrameHeight / static_cast<size_t>(height);
    out[i] = frame[sy * kSimRowBytes + sx * 3 + at % 3];
  }
}

long FileFrameIndex(double seconds, long frames)
{
  long step = static_cast<long>(seconds * kFileFramesPerSecond);
  // A negative step would give a negative remainder and so an index before the file's first frame.
  if (step < 0)
    step = 0;
  // Loops the file: 1.25 seconds is step 12, which is frame 0 of three. Zero frames would divide
  // by zero.
  return step % frames;
}

}  // namespace amlsim
