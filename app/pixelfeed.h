#pragma once
// Hands a captured frame to the client library, pixel by pixel.

// Calls lumacast_addpixelxy once for every pixel of a 160 x 160 frame: rows
// from 159 down to 0, columns from 0 up to 159, with the colour red, green,
// blue taken from the pixel's third, second and first byte.
void FeedPixels(void* handle, const unsigned char* frame);
