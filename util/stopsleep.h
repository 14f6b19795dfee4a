#pragma once
// Sleeps that a stop ends at once. SIGINT and SIGTERM are held back from the
// test of the stop flag until the sleep begins, and the sleep lets them in
// atomically (pselect), so a stop that arrives just after the test still ends
// the sleep at once instead of being noticed only when it is over.

#include <signal.h>

#include <cstdint>

// Blocks SIGINT and SIGTERM for its lifetime; one that arrives meanwhile stays
// pending. Restores the signal mask it found when it goes, which delivers the
// pending signals.
class CStopSignalsHeld
{
  public:
    CStopSignalsHeld();
    ~CStopSignalsHeld();
    CStopSignalsHeld(const CStopSignalsHeld&) = delete;
    CStopSignalsHeld& operator=(const CStopSignalsHeld&) = delete;

    // Sleeps up to us microseconds with the mask found at construction in
    // place: a stop signal that is pending or arrives during the sleep runs
    // its handler and ends the sleep at once. Nothing happens for us <= 0.
    void Sleep(int64_t us);

  private:
    sigset_t m_previous;
};

// Sleeps up to us microseconds unless a stop is requested: returns at once
// when g_stop is already set, and as soon as SIGINT or SIGTERM arrives.
void SleepUnlessStopped(int64_t us);
