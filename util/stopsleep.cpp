#include "util/stopsleep.h"

#include "util/stop.h"

#include <sys/select.h>

CStopSignalsHeld::CStopSignalsHeld()
{
  sigset_t stops = StopSignalSet();
  sigprocmask(SIG_BLOCK, &stops, &m_previous);
  m_wait = m_previous;
}

CStopSignalsHeld::CStopSignalsHeld(int wakesignal) : CStopSignalsHeld()
{
  sigdelset(&m_wait, wakesignal);
}

CStopSignalsHeld::~CStopSignalsHeld()
{
  sigprocmask(SIG_SETMASK, &m_previous, nullptr);
}

void CStopSignalsHeld::Sleep(int64_t us)
{
  struct timespec wait = {0, 0};
  if (us > 0)
  {
    wait.tv_sec = static_cast<time_t>(us / 1000000);
    wait.tv_nsec = static_cast<long>(us % 1000000) * 1000;
  }
  // Ends early (EINTR) when a handled signal is delivered, at once when one
  // is pending; nothing else is waited for, so the result says nothing more.
  pselect(0, nullptr, nullptr, nullptr, &wait, &m_wait);
}
