#pragma once
// Access to the Amlogic video drivers: the video output device answers whether
// video is shown, the video capture device delivers the current frame at the
// size requested before each read.
//
// Frame layout: 160 columns by 160 rows, 3 bytes per pixel, rows of exactly
// 480 bytes back to back (76,800 bytes). The pixel in column c of row r starts
// at byte r * 480 + c * 3 and holds blue, green, red in that order.

#include "capture/videostatus.h"

#include <sys/ioctl.h>

#include <cstdint>
#include <string>

constexpr int kFrameWidth = 160;
constexpr int kFrameHeight = 160;
constexpr int kBytesPerPixel = 3;
constexpr int kFrameRowBytes = kFrameWidth * kBytesPerPixel;  // 480
constexpr int kFrameBytes = kFrameRowBytes * kFrameHeight;    // 76,800

// Frame width and height, written, 4 bytes each. The argument is the value
// itself, not a pointer to it.
constexpr unsigned long kFrameWidthRequest = 0x40045602UL;
constexpr unsigned long kFrameHeightRequest = 0x40045603UL;
static_assert(kFrameWidthRequest == _IOW('V', 0x02, int32_t), "frame width request");
static_assert(kFrameHeightRequest == _IOW('V', 0x03, int32_t), "frame height request");

// Opens the capture device at `path` for reading and writing. Returns the
// descriptor, which the caller owns and closes, or -1 when the open failed.
int OpenCaptureDevice(const std::string& path);

// Requests the frame width 160 and then the frame height 160 on the open
// capture device `fd`; the height is requested even when the width request
// failed. A request with a non-zero result writes "Error setting frame width
// (ret: %d errno: %d)\n" or "Error setting frame height (ret: %d errno:
// %d)\n" to standard error. Returns true when both requests returned 0.
bool SetCaptureSize(int fd);

// Reads one frame of kFrameBytes bytes at offset 0 from the capture device
// `fd` into `buffer`, which holds at least kFrameBytes bytes. A result below
// kFrameBytes (-1 included) writes "frame read returned %d\n" to standard
// error, and what the read did not fill keeps its earlier bytes. Every read
// is followed by "." on standard error, without a line feed, when frame
// marks are on (DecideFrameMarks).
void ReadFrame(int fd, unsigned char* buffer);

// Decides, once at start, whether ReadFrame marks every frame read with "."
// on standard error: only when standard error is a terminal. Under a service
// manager the marks would go into the journal, which keeps a line until a
// line feed or 48 KB: a line of dots every 80 minutes of playback, with the
// next message glued to its end. Until it is called, every read is marked.
void DecideFrameMarks();
