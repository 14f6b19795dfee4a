#include "util/stop.h"

volatile sig_atomic_t g_stop = 0;
