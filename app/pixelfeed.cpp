/*
 * Feeds a frame by stepping a byte pointer along each row, reusing one colour array.
 */
#include "app/pixelfeed.h"

#include "capture/capturedevice.h"
#include "client/clientlibrary.h"

void FeedPixels(void* handle, const unsigned char* frame)
{
  void (*addpixelxy)(void*, int, int, int*) = lumacast_addpixelxy;  // read once, not per pixel
  int rgb[3];
  for (int y = kFrameHeight - 1; y >= 0; y--)
  {
    const unsigned char* pixel = frame + y * kFrameRowBytes;
    for (int x = 0; x < kFrameWidth; x++, pixel += kBytesPerPixel)
    {
      // Filled anew for every pixel: the callee gets a writable pointer.
      rgb[0] = pixel[2];
      rgb[1] = pixel[1];
      rgb[2] = pixel[0];
      addpixelxy(handle, x, y, rgb);
    }
  }
}
