#pragma once
// The run control of the daemon: the option list, the connection loop and
// the signal handler.

#include <cstdint>

// The wait after a failed attempt, and the least time between two attempts
// made at once after a connection that delivered frames: 10 seconds.
constexpr int64_t kRetryUs = 10 * 1000000LL;

// Writes one line per option that the client library describes to standard
// output, through a handle that is never connected.
void ListLibraryOptions();

// Keeps the program connected to the light server until a stop is requested:
// connects at priority 255, applies the light options and runs the capture
// loop. After a failed attempt, and after a connection whose first send
// failed, it writes "Waiting 10 seconds before trying again\n" and waits
// kRetryUs (neither when a stop was requested meanwhile; a stop ends the wait
// at once). After a connection that delivered frames it connects again at
// once, but at most once per kRetryUs; a second such failure within it waits
// as after a failed attempt.
// Returns the exit status: 0 after a requested stop, 1 after a light option
// error.
int RunConnectionLoop();

// Installed for the stop signals (SIGINT and SIGTERM) once the run begins:
// writes "caught SIGTERM\n" to standard error and requests the stop. Does
// nothing for any other signal.
void SignalHandler(int sig);

// Installs SignalHandler for the stop signals, for the rest of the process.
// The signal mask is left as it is: the capture loop blocks them only while
// it runs, so the modes that never reach the run, and the run outside the
// capture loop, see them as before.
void InstallSignalHandlers();
