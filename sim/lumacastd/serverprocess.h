#pragma once
// Test support: lumacastd run as a child process, and a raw protocol client.
//
// CServerProcess starts the lumacastd built with the tests on a free port
// (--port 0 --port-file), with a record file, in a private temporary folder,
// so that tests can run in parallel.

#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class CServerProcess
{
public:
  CServerProcess();
  ~CServerProcess();  // kills the server if it still runs, removes the folder
  CServerProcess(const CServerProcess&) = delete;
  CServerProcess& operator=(const CServerProcess&) = delete;

  // Starts lumacastd with extra flags and waits until it has written its
  // port file. Returns false when it does not come up within 10 seconds.
  bool Start(const std::vector<std::string>& flags = {});

  // Sends signal (SIGTERM by default), then waits for the exit. Returns the
  // exit status, or -1 when the process did not exit normally.
  int Stop(int signal = SIGTERM);

  int Port() const { return m_port; }
  pid_t Pid() const { return m_pid; }
  std::string Folder() const { return m_folder; }
  std::string RecordPath() const { return m_folder + "/record"; }
  std::string Stderr() const;  // what the server wrote to standard error

  // The record lines written so far.
  std::vector<std::string> Records() const;
  // Waits up to timeoutMs for the last record to satisfy every key=value of
  // want; gives that record back. Returns false on timeout (record then
  // holds the last line seen).
  bool WaitForRecord(const std::map<std::string, std::string>& want, std::string& record,
                     int timeoutMs = 5000) const;

private:
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_folder;
};

// Whether this machine can listen on the IPv6 loopback address ::1 (a
// container may have IPv6 switched off).
bool HasIpv6Loopback();

// Splits a record line into its key=value fields.
std::map<std::string, std::string> ParseRecord(const std::string& line);

// A socket speaking raw bytes to a server, for tests of bad clients.
class CRawClient
{
public:
  ~CRawClient();
  bool Connect(int port);
  bool Send(const std::string& bytes);
  // Reads one line (without "\n") within timeoutMs; false on timeout or end.
  bool ReadLine(std::string& line, int timeoutMs = 3000);
  // True when the server closes the connection within timeoutMs.
  bool WaitClosed(int timeoutMs = 3000);
  void Close();

private:
  // recv after waiting until deadlineMs; -2 on timeout.
  ssize_t ReceiveWithin(int64_t deadlineMs, char* buffer, size_t size);

  int m_fd = -1;
  std::string m_pending;
};
