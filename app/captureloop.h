#pragma once
// The capture loop: frames from the capture device to the lights.

// Runs while no stop is requested and sending works, on a connected handle
// that it takes over: the handle has been given back to the library
// (lumacast_destroy) when it returns.
void RunCaptureLoop(void* handle);
