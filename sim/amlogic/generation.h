#pragma once
// How the capture and video output drivers of each Amlogic kernel generation
// behave where they differ (README.md cites the kernel sources).

#include "sim/amlogic/settings.h"

namespace amlsim
{

// The size of the video being shown: what a size request of 0 or less asks.
constexpr int kSourceWidth = 1920;
constexpr int kSourceHeight = 1080;

// The most capture devices open at once: the driver refuses with EMFILE
// when it already counts more than 16.
constexpr int kMaxCaptureOpens = 17;

struct CGeneration
{
  bool m_real = false;        // a real kernel's behaviour (not Plain)
  bool m_capture = true;      // the capture device exists
  bool m_widestatus = false;  // the status request is the 8-byte 0x80085348
  int m_maxwidth = 0;         // frame size clamp
  int m_maxheight = 0;
  bool m_waitsforframe = false;  // no frame: retries up to 10 * HZ ms, uninterruptibly
  long m_retryus = 0;            // the pause between those retries
  bool m_waitsforblit = false;   // a read returns its own blit (else the previous one)
  bool m_cma = false;            // every open allocates the one global buffer
};

// The behaviour of `generation`.
CGeneration GenerationOf(EGeneration generation);

// A requested frame width or height as the driver uses it: the source's size
// for a value of 0 or less, then at most `maximum`.
int ClampedSize(int requested, int source, int maximum);

}  // namespace amlsim
