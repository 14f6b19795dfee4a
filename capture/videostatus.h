#pragma once
// The video-shown question to the Amlogic video output device, with the
// status request each generation of its driver knows.

#include <sys/ioctl.h>

#include <cstdint>

// The video output device, opened anew for every status question.
constexpr const char* kVideoDevicePath = "/dev/amvideo";

// Video status: _IOR('S', 0x48, T), read. The argument points to storage
// for the value, which every driver writes as a 32-bit integer (a u32), 0
// while video is shown.
//
// The Amlogic kernel trees of 4.9 and later declare it with T = int
// (include/linux/amlogic/media/utils/amstream.h of the 4.9 linux-amlogic
// tree, include/uapi/amlogic/amvideo.h of the 5.15 common_drivers tree), and
// their /dev/amvideo handler answers every number it does not know with
// EINVAL. Only the older 3.14-era trees declare it with T = unsigned long,
// which is the 8-byte request for a 64-bit program.
constexpr unsigned long kVideoStatusRequest = 0x80085348UL;     // 8 bytes: 3.14 kernels
constexpr unsigned long kVideoStatusRequestInt = 0x80045348UL;  // 4 bytes: 4.9 and later
static_assert(kVideoStatusRequest == _IOR('S', 0x48, uint64_t), "8-byte video status request");
static_assert(kVideoStatusRequestInt == _IOR('S', 0x48, int32_t), "4-byte video status request");

// Asks the video output device whether video is shown, and remembers which
// status request the driver knows.
class CVideoStatus
{
public:
  // Opens /dev/amvideo, asks for the status and closes the device again.
  // Asks the 8-byte request first; when it returns -1 with EINVAL or ENOTTY
  // (a driver that does not know it), asks the 4-byte request on the same
  // descriptor and lets that answer decide. Once the 4-byte request has
  // answered so, it is the one asked first, with the 8-byte one as its
  // fallback, for the rest of the process. Returns true when the request
  // that decides succeeded and its value (as a 32-bit integer) is 0; false
  // when the device cannot be opened, when the first request fails in any
  // other way (the other one is then not asked), or when the other fails.
  bool Read();

private:
  bool m_intfirst = false;
};

// Whether video is shown, so that a frame may be taken: CVideoStatus::Read
// of the one object that remembers the driver's request for the whole
// process.
bool ReadVideoStatus();
