#pragma once
// The daemon's status, published for the media centre's add-on and for the
// box's owner. When LUMACAST_STATUS_DIR names a folder, the daemon keeps two
// files there:
//   status     key=value lines: the state and since when, the server, the
//              library and the device in use, the last error, the frames
//              per second; written at each change and on request;
//   frame.ppm  the last frame captured, taken from the capture loop's own
//              buffer (the capture device is never opened for it); written
//              on request only.
// A request is kStatusRequestSignal (SIGUSR1), answered at the daemon's next
// wait. Each file is written whole under a temporary name in the folder and
// renamed over the old one, so a reader sees either. Nothing is written or
// allocated per frame, and without the variable nothing is written at all.
// A failed write is silent: the daemon's standard output and standard error
// stay as they are.

#include "util/filedescriptor.h"
#include "util/stopsleep.h"

#include <signal.h>

#include <cstdint>
#include <memory>

enum class EStatusState
{
  Starting,       // the run began
  Library,        // the client library could not be loaded, or refused a light option
  Connecting,     // connecting to the light server, or waiting to try again
  WaitingDevice,  // the capture device cannot be opened
  NoVideo,        // connected; the video layer shows nothing
  Capturing,      // frames are read and sent
  Stopped,        // a requested stop
};

// The signal that asks for the status and the frame.
constexpr int kStatusRequestSignal = SIGUSR1;

// Blocks kStatusRequestSignal for the rest of the process. Called first thing
// in main: a request that comes before the run has its handler stays pending
// instead of ending the program (the signal's default action), in every
// mode; and in the run it gets in only through the waits, which let it in
// (CStopSignalsHeld(kStatusRequestSignal)), so it never interrupts a call of
// the library or of the devices.
void HoldStatusRequests();

// Installs the handler of kStatusRequestSignal, which only notes the request
// (with SA_RESTART), for the rest of the process. Called when the run begins.
void InstallStatusRequestHandler();

class CStatusPublisher
{
public:
  CStatusPublisher() = default;
  CStatusPublisher(const CStatusPublisher&) = delete;
  CStatusPublisher& operator=(const CStatusPublisher&) = delete;

  // Opens the folder named by LUMACAST_STATUS_DIR and allocates every buffer
  // the publisher needs, once (later calls do nothing). Reads what an earlier
  // process of the daemon left in `status` (to carry over the start of a
  // failure that ended it) and removes its frame.ppm. Without the variable,
  // or when the folder cannot be opened or the buffers had, the publisher
  // stays off: the calls below then keep the state and write nothing.
  void Open();

  // The run has begun: from now on the status names the command line's
  // server, priority and device (g_flagmanager) and the library loaded.
  void StartRun();

  // Enters state. When it differs from the current one, the state's time
  // (`since`) is now and the last error is cleared; when it is the same, the
  // last error stays. Writes `status` when anything changed.
  void Enter(EStatusState state);

  // Enters state with an error: code (a short word: an errno name, "load",
  // "option", "connect", "send"), the option it concerns (or ""), and its
  // text, made one line (control characters become spaces) and cut to the
  // buffer. Writes `status` when anything changed.
  void Enter(EStatusState state, const char* code, const char* option, const char* error);

  // The capture loop's frame buffer (kFrameBytes bytes, blue-green-red) from
  // now on, or null when the loop gives it up (its last frame is then kept
  // for requests). A frame in it counts only after FrameRead.
  void SetFrameBuffer(const unsigned char* frame);

  // Per frame, no system call: a frame was read into the buffer at now
  // (GetTimeUs).
  void FrameRead(int64_t now) { m_frametime = now; }

  // Per frame, no system call: a frame was sent at now (GetTimeUs); enters
  // Capturing on the first.
  void FrameSent(int64_t now)
  {
    if (m_buffers)
      NoteSend(now);
    if (m_state != EStatusState::Capturing)
      Enter(EStatusState::Capturing);
  }

  // Waits as held.Sleep(us) does, us counted from now (GetTimeUs, taken just
  // before): a status request that ends the wait early is answered
  // (frame.ppm when there is a frame, then `status`) and the wait goes on to
  // its end. A stop ends it at once. held must let kStatusRequestSignal in.
  void Wait(CStopSignalsHeld& held, int64_t now, int64_t us);

  EStatusState State() const { return m_state; }

private:
  struct CBuffers;

  // Adds a send to the ring the frames per second are counted from.
  void NoteSend(int64_t now);
  // Turns the loop's frame, when it holds one newer than the kept one, into
  // frame.ppm's content (red, green, blue).
  void KeepFrame();
  // Writes frame.ppm when there is a frame, then status.
  void AnswerRequest();
  // Writes status from the state and the buffers.
  void WriteStatus();
  // Writes a file of the folder whole: under temporary, then renamed to name.
  bool WriteWhole(const char* name, const char* temporary, const void* data, size_t size);

  CFileDescriptor m_folder;
  std::unique_ptr<CBuffers> m_buffers;  // null while the publisher is off
  bool m_opened = false;
  bool m_run = false;
  EStatusState m_state = EStatusState::Starting;
  bool m_published = false;  // a status has been written by this process
  int64_t m_since = 0;       // UNIX time (s) the state began
  const unsigned char* m_frame = nullptr;
  int64_t m_frametime = 0;  // GetTimeUs of the last read into m_frame, 0 for none
};

// The daemon's one publisher.
extern CStatusPublisher g_status;
