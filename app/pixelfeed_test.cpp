#include "app/pixelfeed.h"

#include "capture/capturedevice.h"
#include "client/clientlibrary.h"
#include "flags/flagmanager.h"

#include <gtest/gtest.h>

#include <vector>

CFlagManagerAML g_flagmanager;

namespace
{

struct CPixelCall
{
  int x, y, r, g, b;
};
std::vector<CPixelCall>* g_calls = nullptr;
void* const kHandle = reinterpret_cast<void*>(0x77);

void RecordPixel(void* handle, int x, int y, int* rgb)
{
  EXPECT_EQ(handle, kHandle);
  g_calls->push_back({x, y, rgb[0], rgb[1], rgb[2]});
  rgb[0] = rgb[1] = rgb[2] = -1;  // a library may scribble on the array
}

TEST(PixelFeed, EveryPixelRowsBottomUpWithColourFromBlueGreenRedBytes)
{
  std::vector<unsigned char> frame(kFrameBytes);
  for (int y = 0; y < kFrameHeight; y++)
  {
    for (int x = 0; x < kFrameWidth; x++)
    {
      unsigned char* pixel = &frame[y * kFrameRowBytes + x * kBytesPerPixel];
      pixel[0] = static_cast<unsigned char>(x);              // blue
      pixel[1] = static_cast<unsigned char>(y);              // green
      // Wraps from x + y = 256 on: at x = 159, y = 159 the byte is 318 & 255 = 62.
      pixel[2] = static_cast<unsigned char>((x + y) & 255);  // red
    }
  }
  // The pattern gives this pixel three zeros, which would hide swapped channels; three distinct
  // values show them.
  frame[0] = 10;
  frame[1] = 20;
  frame[2] = 30;

  std::vector<CPixelCall> calls;
  g_calls = &calls;
  lumacast_addpixelxy = RecordPixel;
  FeedPixels(kHandle, frame.data());
  g_calls = nullptr;

  // Stops here on a wrong count, so the loop below cannot index past the end of calls.
  ASSERT_EQ(calls.size(), static_cast<size_t>(kFrameWidth * kFrameHeight));
  size_t i = 0;
  for (int y = kFrameHeight - 1; y >= 0; y--)
  {
    for (int x = 0; x < kFrameWidth; x++, i++)
    {
      const CPixelCall& call = calls[i];
      ASSERT_EQ(call.x, x);
      ASSERT_EQ(call.y, y);
      if (x == 0 && y == 0)
      {
        EXPECT_EQ(call.r, 30);
        EXPECT_EQ(call.g, 20);
        EXPECT_EQ(call.b, 10);
      }
      else
      {
        ASSERT_EQ(call.r, (x + y) & 255);
        ASSERT_EQ(call.g, y);
        ASSERT_EQ(call.b, x);
      }
    }
  }
}

}  // namespace
