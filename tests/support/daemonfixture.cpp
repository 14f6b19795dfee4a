/*
 * Connects a started daemon to the test double through environment variables and files in m_dir:
 * the script goes in before the start, and the call log is read back from disk. Each look at the
 * calls reads the log anew, so a test can ask again while the daemon runs.
 */
#include "tests/support/daemonfixture.h"

#include <sstream>

#ifndef LUMACAST_AML_PATH
#error "LUMACAST_AML_PATH must name the daemon"
#endif
#ifndef DOUBLE_DIR
#error "DOUBLE_DIR must name the test double's folder"
#endif

std::vector<std::string> CDaemonTest::Env(const std::string& libdir, const std::vector<std::string>& extra) const
{
  std::vector<std::string> env = {
    "LD_LIBRARY_PATH=" + libdir,
    "LUMACAST_DOUBLE_SCRIPT=" + m_dir.File("script"),
    "LUMACAST_DOUBLE_LOG=" + m_dir.File("calls"),
  };
  // Added last because MergedEnvironment applies changes in order: an extra entry can replace one
  // of these three, or remove it with "-NAME".
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<std::string> CDaemonTest::Env(const std::vector<std::string>& extra) const
{
  return Env(DOUBLE_DIR, extra);
}

std::unique_ptr<CChildProcess> CDaemonTest::Start(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& extra) const
{
  return std::make_unique<CChildProcess>(LUMACAST_AML_PATH, args, Env(extra));
}

std::vector<std::string> CDaemonTest::Calls() const
{
  std::vector<std::string> calls;
  // A log that does not exist yet reads as "", which gives no calls.
  std::istringstream log(ReadFile(m_dir.File("calls")));
  std::string line;
  while (std::getline(log, line))
    calls.push_back(line);
  return calls;
}

std::vector<std::string> CDaemonTest::CallsStartingWith(const std::string& prefix) const
{
  std::vector<std::string> matching;
  for (const std::string& call : Calls())
  {
    // A call shorter than prefix compares unequal; an empty prefix matches every call.
    if (call.compare(0, prefix.size(), prefix) == 0)
      matching.push_back(call);
  }
  return matching;
}
