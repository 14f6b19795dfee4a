#pragma once
// How the mean colour of a light's region becomes the colour sent to it.
//
// In this order: threshold (a mean colour whose brightest channel is below
// the threshold becomes black), saturation gain (each channel's distance from
// the brightest channel is multiplied, hue kept, clipped where the dimmest
// channel reaches 0), value gain (all channels multiplied, clipped where the
// brightest reaches 255), then smoothing towards the result.

#include "sim/lumacast/lightoptions.h"

// Applies threshold, saturation and value to rgb (three channels, 0-255).
void ShapeColour(const SLightOptions& options, double rgb[3]);

// Moves state (the colour last sent, three channels) towards target. The step
// is speed/100 of the way plus autospeed/100 times the largest channel change
// over 255, at most all of it; with interpolation the step is taken per
// 100 ms of elapsedUs rather than per call.
void SmoothColour(const SLightOptions& options, const double target[3], double elapsedUs, double state[3]);

// Rounds a channel to an int in 0-255.
int ChannelToInt(double channel);
