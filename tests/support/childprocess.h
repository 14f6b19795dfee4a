#pragma once
// Runs a program as a child process for the process-level tests, collecting
// its standard output and standard error separately.

#include <sys/types.h>

#include <string>
#include <vector>

// Where the child's standard error goes: a pipe, or a pseudo-terminal (in
// raw mode, so the text arrives as written) for a child that must see a
// terminal there.
enum class EStderr
{
  Pipe,
  Terminal
};

// This process's environment with changes applied: "NAME=value" adds or
// replaces a variable ("NAME=" sets an empty value), "-NAME" removes it.
// Returns "NAME=value" entries.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes);

class CChildProcess
{
public:
  // Starts program with args (program name excluded). env holds "NAME=value"
  // entries added to, or replacing those of, this process's environment;
  // "NAME=" with nothing after it still sets an empty value, and "-NAME"
  // removes the variable. Standard input is /dev/null.
  CChildProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, EStderr stderrkind = EStderr::Pipe);
  // Kills the child if it still runs and reaps it.
  ~CChildProcess();

  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  // Collects output until the stream (1 or 2) holds text at least count
  // times, or timeoutms pass. Returns whether it does.
  bool WaitForOutput(int stream, const std::string& text, int timeoutms, int count = 1);
  // Collects output for timeoutms (or until the child closes both streams).
  void Pump(int timeoutms);

  void Signal(int sig);

  // Waits for the child to end, at most timeoutms; kills it when it does not.
  // Returns the exit status, 128 + the signal number when a signal ended it,
  // or -1 when it had to be killed.
  int Wait(int timeoutms);

  bool Running();

  const std::string& Out() const { return m_out; }
  const std::string& Err() const { return m_err; }
  pid_t Pid() const { return m_pid; }

private:
  // Reads what is available within timeoutms; false when both streams closed.
  bool ReadSome(int timeoutms);

  pid_t m_pid;
  int m_outfd;
  int m_errfd;
  std::string m_out;
  std::string m_err;
  int m_status;
  bool m_reaped;
};

// The monotonic clock in milliseconds.
long long NowMs();
// Sleeps ms milliseconds, even when signals interrupt the sleep.
void SleepMs(int ms);

// Counts the occurrences of text in haystack.
int CountOf(const std::string& haystack, const std::string& text);

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);
