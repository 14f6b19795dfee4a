#pragma once
// Waits that a stop ends at once. The stop signals (kStopSignals) are held
// back from the test of the stop flag until the wait begins, and the wait
// lets them in atomically (pselect), so a stop that arrives just after the
// test still ends the wait at once instead of being noticed only when it is
// over.

#include <signal.h>

#include <cstdint>

// Blocks the stop signals for its lifetime; one that arrives meanwhile stays
// pending until the next Sleep or until the object goes. Restores the signal
// mask it found when it goes, which delivers the pending signals. A process
// started while it lives would inherit the stop signals blocked.
class CStopSignalsHeld
{
public:
  CStopSignalsHeld();
  // The same, and its waits also let in wakesignal, whether or not the mask
  // found at construction blocks it: a signal that the process keeps blocked
  // outside the waits, so that it interrupts nothing else (a request that
  // the waits answer).
  explicit CStopSignalsHeld(int wakesignal);
  ~CStopSignalsHeld();
  CStopSignalsHeld(const CStopSignalsHeld&) = delete;
  CStopSignalsHeld& operator=(const CStopSignalsHeld&) = delete;

  // Waits up to us microseconds with the mask found at construction in
  // place (without the wake signal): a stop signal that is pending or arrives during the wait runs
  // its handler and ends the wait at once. For us <= 0 it does not wait but
  // still lets a pending stop signal in, so a loop that holds the signals
  // and never has time to spare still sees its stop.
  void Sleep(int64_t us);

private:
  sigset_t m_previous;
  sigset_t m_wait;  // the mask of the waits
};
