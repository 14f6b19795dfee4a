/*
 * Defines the stop flag and derives both signal helpers from kStopSignals, so they agree on its
 * members.
 */
#include "util/stop.h"

volatile sig_atomic_t g_stop = 0;

bool IsStopSignal(int sig)
{
  for (int stop : kStopSignals)
  {
    if (sig == stop)
      return true;
  }
  return false;
}

sigset_t StopSignalSet()
{
  sigset_t stops;
  sigemptyset(&stops);
  for (int stop : kStopSignals)
    sigaddset(&stops, stop);
  return stops;
}
