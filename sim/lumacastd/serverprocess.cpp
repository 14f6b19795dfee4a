/*
 * Runs lumacastd as a child process for tests and talks to it over raw sockets. The constructor
 * makes a temporary folder, Start launches the server and polls for its port file, and the tests
 * then connect a CRawClient to that port or poll the record file for the state they want. Waiting
 * is done by polling against a steady-clock deadline, except in Stop and the destructor, which
 * block until the child is gone.
 */
#include "sim/lumacastd/serverprocess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// A file that cannot be opened reads as an empty string, which Start takes to mean that the port
// is not written yet.
std::string ReadFile(const std::string& path)
{
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int64_t NowMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
           std::chrono::steady_clock::now().time_since_epoch())
    .count();
}
}  // namespace

CServerProcess::CServerProcess()
{
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumacastd_testXXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy. If
  // it fails, m_folder stays empty and Start returns false.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr)
    m_folder = buffer.data();
}

CServerProcess::~CServerProcess()
{
  if (m_pid > 0)
  {
    // SIGKILL cannot be ignored, so the wait ends even for a server that hangs. Reaping it first
    // also means that it no longer writes to the files removed below.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (!m_folder.empty())
  {
    // rmdir removes only an empty folder, so a new file that the server leaves here must be added
    // to this list.
    for (const char* name : {"/port", "/port.tmp", "/record", "/stderr"})
      unlink((m_folder + name).c_str());
    rmdir(m_folder.c_str());
  }
}

bool CServerProcess::Start(const std::vector<std::string>& flags)
{
  if (m_folder.empty())
    return false;
  std::string portFile = m_folder + "/port";
  std::vector<std::string> arguments = {LUMACASTD_PATH, "--port",   "0",         "--port-file",
                                        portFile,       "--record", RecordPath()};
  // Extra flags come last, so a test can override the port given above: the parser keeps the last
  // --port.
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  // These pointers refer into the strings of arguments, which must not change before execv.
  // Building everything before the fork leaves the child only a few system calls to make.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::string errorPath = m_folder + "/stderr";
  m_pid = fork();
  if (m_pid == 0)
  {
    int fd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0)
      dup2(fd, 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; the parent sees the exit in its polling loop.
    _exit(127);
  }
  if (m_pid < 0)
    return false;
  int64_t deadline = NowMs() + 10000;
  while (NowMs() < deadline)
  {
    std::string text = ReadFile(portFile);
    if (!text.empty())
    {
      m_port = std::atoi(text.c_str());
      return m_port > 0;
    }
    // Notices a server that exits early, for instance over a bad flag, without waiting out the
    // deadline. The child is reaped by this call, so m_pid is cleared to keep the destructor from
    // signalling a reused process id.
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
    {
      m_pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits without a time limit. Death by a signal gives -1, as does a second call, because m_pid is
// cleared.
int CServerProcess::Stop(int signal)
{
  if (m_pid <= 0)
    return -1;
  kill(m_pid, signal);
  int status = 0;
  pid_t done = waitpid(m_pid, &status, 0);
  m_pid = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CServerProcess::Stderr() const
{
  return ReadFile(m_folder + "/stderr");
}

std::vector<std::string> CServerProcess::Records() const
{
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(RecordPath()));
  std::string line;
  while (std::getline(text, line))
    lines.push_back(line);
  return lines;
}

bool CServerProcess::WaitForRecord(const std::map<std::string, std::string>& want, std::string& record,
                                   int timeoutMs) const
{
  int64_t deadline = NowMs() + timeoutMs;
  for (;;)
  {
    // Only the newest record is compared, so a state that is replaced between two polls goes
    // unnoticed.
    std::vector<std::string> lines = Records();
    record = lines.empty() ? std::string() : lines.back();
    std::map<std::string, std::string> fields = ParseRecord(record);
    bool match = true;
    // The count test comes first so that fields[key] never inserts a missing key. An empty want
    // matches any record, but the check below still requires one to exist.
    for (const auto& [key, value] : want)
      match = match && fields.count(key) && fields[key] == value;
    if (match && !lines.empty())
      return true;
    if (NowMs() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::map<std::string, std::string> ParseRecord(const std::string& line)
{
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  std::string word;
  while (words >> word)
  {
    // Splits at the first "=", so "client=1 lamp=255,0,0" gives client "1" and lamp "255,0,0".
    // Words without "=" are dropped.
    size_t equals = word.find('=');
    if (equals != std::string::npos)
      fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

CRawClient::~CRawClient()
{
  Close();
}

bool HasIpv6Loopback()
{
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // Creating the socket does not prove that ::1 exists, so the address is bound too, with port 0
  // for any free port.
  bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0)
    close(fd);
  return bound;
}

void CRawClient::Close()
{
  if (m_fd >= 0)
    close(m_fd);
  m_fd = -1;
}

bool CRawClient::Connect(int port)
{
  Close();
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool CRawClient::Send(const std::string& bytes)
{
  // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE
  // that would end the test program. A partial send also counts as failure.
  return m_fd >= 0 && send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

ssize_t CRawClient::ReceiveWithin(int64_t deadlineMs, char* buffer, size_t size)
{
  int64_t left = deadlineMs - NowMs();
  pollfd entry{m_fd, POLLIN, 0};
  // The -2 keeps a timeout apart from recv's own 0 for end of stream and -1 for an error. A closed
  // client or a failed poll gives -2 as well.
  if (m_fd < 0 || left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0)
    return -2;
  return recv(m_fd, buffer, size, 0);
}

bool CRawClient::ReadLine(std::string& line, int timeoutMs)
{
  int64_t deadline = NowMs() + timeoutMs;
  for (;;)
  {
    // Looks in m_pending before the socket, since one recv may bring several lines: after "a\nb\n"
    // the first call returns "a" and the next returns "b" without receiving. The deadline covers
    // the whole line, not each recv.
    size_t end = m_pending.find('\n');
    if (end != std::string::npos)
    {
      line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    ssize_t got = ReceiveWithin(deadline, buffer, sizeof buffer);
    if (got <= 0)
      return false;
    m_pending.append(buffer, static_cast<size_t>(got));
  }
}

bool CRawClient::WaitClosed(int timeoutMs)
{
  int64_t deadline = NowMs() + timeoutMs;
  for (;;)
  {
    char buffer[4096];
    ssize_t got = ReceiveWithin(deadline, buffer, sizeof buffer);
    // Data that arrives before the close is read and discarded. A reset counts as closed, because
    // a server that closes with unread input may send one instead of a normal end.
    if (got == 0 || (got == -1 && errno == ECONNRESET))
      return true;
    if (got < 0)
      return false;
  }
}
