#pragma once
// The capture loop: frames from the capture device to the lights.

#include "client/clienthandle.h"

// The priority the driver connects at and the capture loop keeps while no
// frame is sent: the light server shows nothing at it.
constexpr int kIdlePriority = 255;

// How a run of the capture loop ended.
enum class ECaptureEnd
{
  Stopped,          // a stop was requested
  FirstSendFailed,  // the connection's first send failed: it never delivered a frame
  SendFailed,       // a send failed after at least one frame was delivered
};

// Runs while no stop is requested and sending works, on a connected handle
// that it takes over: the handle has been given back to the library
// (lumacast_destroy) when it returns, before the capture device is closed. A failed send is reported ("ERROR: "
// and the library's text) before it returns. Returns how the run ended.
// The stop signals are blocked while it captures and let in only by its
// waits (the frame pacing, the one-second polls), so a stop that arrives
// during a frame ends the run when that frame's work is done.
ECaptureEnd RunCaptureLoop(CClientHandle handle);
