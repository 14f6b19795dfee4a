#pragma once
// The run control of the daemon: the option list, the connection loop and
// the signal handler.

// Writes one line per option that the client library describes to standard
// output, through a handle that is never connected.
void ListLibraryOptions();

// Keeps the program connected to the light server until a stop is requested:
// connects at priority 255, applies the light options and runs the capture
// loop. After a failed attempt, and after a connection whose first send
// failed, it writes "Waiting 10 seconds before trying again\n" and waits 10
// seconds (neither when a stop was requested meanwhile; a stop ends the wait
// at once). After a connection that delivered frames it connects again at
// once, but at most once in 10 seconds; a second such failure within 10
// seconds waits as after a failed attempt.
// Returns the exit status: 0 after a requested stop, 1 after a light option
// error.
int RunConnectionLoop();

// Installed for SIGINT and SIGTERM once the run begins: writes
// "caught SIGTERM\n" to standard error and requests the stop.
void SignalHandler(int sig);

// Installs SignalHandler for SIGINT and SIGTERM.
void InstallSignalHandlers();
