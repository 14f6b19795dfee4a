#pragma once
// The run control of the daemon: the option list, the connection loop and
// the signal handler.

// Writes one line per option that the client library describes to standard
// output, through a handle that is never connected.
void ListLibraryOptions();

// Keeps the program connected to the light server until a stop is requested:
// connects at priority 255, applies the light options and runs the capture
// loop; after a failed attempt it waits 10 seconds and tries again.
// Returns the exit status: 0 after a requested stop, 1 after a light option
// error.
int RunConnectionLoop();

// Installed for SIGINT and SIGTERM once the run begins: writes
// "caught SIGTERM\n" to standard error and requests the stop.
void SignalHandler(int sig);

// Installs SignalHandler for SIGINT and SIGTERM.
void InstallSignalHandlers();
