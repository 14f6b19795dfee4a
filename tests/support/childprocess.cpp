/*
 * Forks and executes a program with its output streams on descriptors that the parent polls, and
 * gathers what arrives in two strings. ReadSome does the reading; WaitForOutput, Pump and Wait
 * call it in a loop against a deadline on the monotonic clock, so the strings grow only while one
 * of these runs. Running and Wait reap the child and set m_reaped, which keeps later calls from
 * signalling or waiting for a process that is gone.
 */
#include "tests/support/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes)
{
  // The map keeps one entry per name, so a later change to the same name wins, and the result
  // comes out sorted by name.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; entry++)
  {
    std::string text = *entry;
    // Only the first '=' separates: "A=b=c" is the variable A with the value "b=c".
    size_t equals = text.find('=');
    if (equals != std::string::npos)
      variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const std::string& change : changes)
  {
    if (!change.empty() && change[0] == '-')
    {
      variables.erase(change.substr(1));
      continue;
    }
    size_t equals = change.find('=');
    // Without an '=' the whole change is the name, so "NAME" sets an empty value just as "NAME="
    // does.
    variables[change.substr(0, equals)] = equals == std::string::npos ? "" : change.substr(equals + 1);
  }
  std::vector<std::string> merged;
  for (const auto& variable : variables)
    merged.push_back(variable.first + "=" + variable.second);
  return merged;
}

CChildProcess::CChildProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, EStderr stderrkind)
    : m_pid(-1), m_outfd(-1), m_errfd(-1), m_status(0), m_reaped(false)
{
  int outpipe[2];
  int errpipe[2];  // [0] read here, [1] the child's standard error
  if (pipe2(outpipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (stderrkind == EStderr::Terminal)
  {
    struct termios raw;
    memset(&raw, 0, sizeof(raw));
    cfmakeraw(&raw);
    if (openpty(&errpipe[0], &errpipe[1], nullptr, &raw, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    // openpty takes no close-on-exec flag, so it is set here to match the pipes. A spare copy of
    // the writing end left in the child would outlive the child's own closing of descriptor 2.
    fcntl(errpipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(errpipe[1], F_SETFD, FD_CLOEXEC);
  }
  else if (pipe2(errpipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argtexts = args;
  argtexts.insert(argtexts.begin(), program);
  std::vector<std::string> envtexts = MergedEnvironment(env);
  // The pointers lead into argtexts and envtexts, which must stay unchanged until execve. Building
  // them before the fork leaves the child nothing to allocate.
  std::vector<char*> argv;
  for (std::string& arg : argtexts)
    argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : envtexts)
    envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  m_pid = fork();
  if (m_pid < 0)
    throw std::runtime_error("fork failed");
  if (m_pid == 0)
  {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // Copies made by dup2 do not carry close-on-exec, so they survive execve while the descriptors
    // they came from close.
    dup2(outpipe[1], 1);
    dup2(errpipe[1], 2);
    // An ignored SIGPIPE would be inherited through execve.
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent, and Wait reports 127.
    _exit(127);
  }
  // While the parent held a writing end, reading would never reach the end of the stream.
  close(outpipe[1]);
  close(errpipe[1]);
  m_outfd = outpipe[0];
  m_errfd = errpipe[0];
}

CChildProcess::~CChildProcess()
{
  if (!m_reaped && m_pid > 0)
  {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &m_status, 0);
  }
  if (m_outfd >= 0)
    close(m_outfd);
  if (m_errfd >= 0)
    close(m_errfd);
}

bool CChildProcess::ReadSome(int timeoutms)
{
  // Open streams are packed to the front: with only standard error left, it is entry 0, and owners
  // and sinks lead back to its members.
  struct pollfd fds[2];
  int count = 0;
  int* owners[2];
  std::string* sinks[2];
  if (m_outfd >= 0)
  {
    fds[count] = {m_outfd, POLLIN, 0};
    owners[count] = &m_outfd;
    sinks[count++] = &m_out;
  }
  if (m_errfd >= 0)
  {
    fds[count] = {m_errfd, POLLIN, 0};
    owners[count] = &m_errfd;
    sinks[count++] = &m_err;
  }
  if (count == 0)
    return false;
  // A timeout or an interrupted poll counts as nothing read yet; callers test their own deadline.
  if (poll(fds, count, timeoutms) <= 0)
    return true;
  for (int i = 0; i < count; i++)
  {
    // A stream closed with no data left may report POLLHUP without POLLIN, and needs the read
    // below to be noticed.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    char buffer[65536];
    ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
    if (got > 0)
    {
      sinks[i]->append(buffer, got);
    }
    else
    {
      // A pipe ends with 0; on Linux a pseudo-terminal whose other side has closed gives -1 (EIO).
      // Both end the stream here.
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return true;
}

bool CChildProcess::WaitForOutput(int stream, const std::string& text, int timeoutms, int count)
{
  long long deadline = NowMs() + timeoutms;
  const std::string& sink = stream == 1 ? m_out : m_err;
  for (;;)
  {
    // Tested before the time, so output already collected counts even with a timeout of 0.
    if (CountOf(sink, text) >= count)
      return true;
    long long left = deadline - NowMs();
    if (left <= 0)
      return false;
    if (!ReadSome(static_cast<int>(left < 100 ? left : 100)) && CountOf(sink, text) < count)
      return false;
  }
}

void CChildProcess::Pump(int timeoutms)
{
  long long deadline = NowMs() + timeoutms;
  for (;;)
  {
    long long left = deadline - NowMs();
    if (left <= 0 || !ReadSome(static_cast<int>(left)))
      return;
  }
}

void CChildProcess::Signal(int sig)
{
  // The number of a reaped child may already belong to another process.
  if (!m_reaped)
    kill(m_pid, sig);
}

bool CChildProcess::Running()
{
  if (m_reaped)
    return false;
  pid_t done = waitpid(m_pid, &m_status, WNOHANG);
  if (done == m_pid)
    m_reaped = true;
  return !m_reaped;
}

int CChildProcess::Wait(int timeoutms)
{
  long long deadline = NowMs() + timeoutms;
  while (Running())
  {
    if (NowMs() >= deadline)
    {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &m_status, 0);
      m_reaped = true;
      Pump(200);
      return -1;
    }
    // Reading while waiting keeps a child from blocking on a full pipe and never ending. With both
    // streams closed ReadSome returns at once, and the short sleep stops the loop from spinning.
    if (!ReadSome(20))
      usleep(10000);
  }
  Pump(2000);  // the rest of the output, until both streams close
  if (WIFEXITED(m_status))
    return WEXITSTATUS(m_status);
  // A child ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(m_status))
    return 128 + WTERMSIG(m_status);
  return -1;
}

long long NowMs()
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms)
{
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the time remaining in left, so the next round sleeps only the
  // rest.
  while (nanosleep(&left, &left) != 0)
  {
  }
}

int CountOf(const std::string& haystack, const std::string& text)
{
  // An empty text would be found at the same place forever.
  if (text.empty())
    return 0;
  int count = 0;
  // Continues after each match, so overlaps are not counted: "aaa" holds "aa" once.
  for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size()))
    count++;
  return count;
}

std::string ReadFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}
