#pragma once
// The pictures the emulated capture device delivers: 160 by 160 pixels, rows of
// 480 bytes back to back, each pixel blue, green, red.
//
//   bars     eight vertical bars (white, yellow, cyan, green, magenta, red,
//            blue, black), 20 columns each, moving left by 20 columns a second
//   split    columns 0-79 red, columns 80-159 blue; static
//   rainbow  the hue runs once across the width and turns a full circle every
//            10 seconds (full saturation and brightness)
//   solid    every pixel the one colour
//   corner   static; pixel (column x, row y) is blue = x + 10,
//            green = y + 20, red = (x + y + 30) mod 256, so row 0, column 0
//            is the bytes 10, 20, 30 and no two pixels are alike
//   file     frames of a raw file, 76,800 bytes each, ten a second, looped

#include "sim/amlogic/settings.h"

#include <sys/types.h>

#include <cstddef>

namespace amlsim
{

constexpr int kSimFrameWidth = 160;
constexpr int kSimFrameHeight = 160;
constexpr int kSimRowBytes = 480;
constexpr size_t kSimFrameBytes = 76800;
constexpr int kFileFramesPerSecond = 10;

// Draws the computed pattern `pattern` as it looks `seconds` after the start
// into `frame`, which holds kSimFrameBytes bytes. Solid uses `solid` (blue,
// green, red); File, whose frames come from the file, draws black.
void DrawPattern(EPattern pattern, const unsigned char* solid, double seconds, unsigned char* frame);

// Passes the picture in `frame` (kSimFrameBytes, blue, green, red) through a
// video's colour path: encoded to limited-range 8-bit Y'CbCr with `matrix`,
// as the video was, then decoded back to RGB with the fixed BT.601
// limited-range matrix of the capture's blitter, rounded and clamped.
void ConvertThroughYuv(EMatrix matrix, unsigned char* frame);

// Writes bytes [offset, offset + count) of the picture `frame` (160 by 160)
// scaled to width by height pixels (nearest pixel), rows of 3 * width bytes,
// into `out`.
void ScaledBytes(const unsigned char* frame, int width, int height, size_t offset, size_t count,
                 unsigned char* out);

// Index of the file frame shown `seconds` after the start when the file holds
// `frames` frames (at least one).
long FileFrameIndex(double seconds, long frames);

}  // namespace amlsim
