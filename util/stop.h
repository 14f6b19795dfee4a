#pragma once
// The stop flag: set by the signal handler, read by every loop at the top of
// each iteration. Once set it is never cleared.

#include <signal.h>

extern volatile sig_atomic_t g_stop;

// The signals that request a stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// Whether sig is one of kStopSignals.
bool IsStopSignal(int sig);

// The set of kStopSignals.
sigset_t StopSignalSet();
