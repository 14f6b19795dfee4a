#pragma once
// The stop flag: set by the signal handler, read by every loop at the top of
// each iteration. Once set it is never cleared.

#include <csignal>

extern volatile sig_atomic_t g_stop;
