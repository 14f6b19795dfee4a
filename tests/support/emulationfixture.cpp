#include "tests/support/emulationfixture.h"

#include <signal.h>

#include <cstdio>

void CEmulatedDaemonTest::Control(const std::string& text)
{
  m_dir.Write("control.new", text);
  std::rename(m_dir.File("control.new").c_str(), m_dir.File("control").c_str());
}

std::unique_ptr<CChildProcess> CEmulatedDaemonTest::StartEmulated(const std::string& preload, const Strings& args,
                                                                  const Strings& extra, EStderr stderrkind) const
{
  Strings env = {"LD_PRELOAD=" + preload, "AMLSIM_CONTROL=" + m_dir.File("control"),
                 "AMLSIM_TRACE=" + m_dir.File("trace"), "AMLSIM_TRACE_TIME=1"};
  env.insert(env.end(), extra.begin(), extra.end());
  return std::make_unique<CChildProcess>(LUMACAST_AML_PATH, args, Env(env), stderrkind);
}

int CEmulatedDaemonTest::Stop(CChildProcess& child)
{
  child.Signal(SIGTERM);
  return child.Wait(kWaitMs);
}

bool CEmulatedDaemonTest::WaitForCalls(CChildProcess& child, const std::string& prefix, size_t count,
                                       int timeoutms)
{
  long long deadline = NowMs() + timeoutms;
  while (CallsStartingWith(prefix).size() < count)
  {
    if (NowMs() > deadline || !child.Running())
      return false;
    child.Pump(20);
  }
  return true;
}

bool CEmulatedDaemonTest::WaitForTrace(CChildProcess& child, const std::string& text, size_t count, int timeoutms)
{
  long long deadline = NowMs() + timeoutms;
  while (TraceCount(text) < count)
  {
    if (NowMs() > deadline || !child.Running())
      return false;
    child.Pump(20);
  }
  return true;
}

CEmulatedDaemonTest::Strings CEmulatedDaemonTest::TimedTrace() const
{
  Strings lines;
  std::string text = ReadFile(m_dir.File("trace"));
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

CEmulatedDaemonTest::Strings CEmulatedDaemonTest::Trace() const
{
  Strings lines;
  for (const std::string& line : TimedTrace())
    lines.push_back(line.substr(0, line.rfind(" t=")));
  return lines;
}

CEmulatedDaemonTest::Strings CEmulatedDaemonTest::TraceWith(const std::string& text, size_t from) const
{
  Strings lines = Trace();
  Strings matching;
  for (size_t i = from; i < lines.size(); i++)
  {
    if (lines[i].find(text) != std::string::npos)
      matching.push_back(lines[i]);
  }
  return matching;
}

std::vector<double> CEmulatedDaemonTest::TraceTimes(const std::string& text, size_t from) const
{
  std::vector<double> times;
  Strings lines = TimedTrace();
  for (size_t i = from; i < lines.size(); i++)
  {
    size_t at = lines[i].rfind(" t=");
    if (lines[i].find(text) != std::string::npos && at != std::string::npos)
      times.push_back(std::stod(lines[i].substr(at + 3)) * 1000.0);
  }
  return times;
}

std::string TraceField(const std::string& line, const std::string& name)
{
  size_t at = line.find(" " + name + "=");
  if (at == std::string::npos)
    return "";
  at += name.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}
