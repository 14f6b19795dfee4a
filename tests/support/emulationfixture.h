#pragma once
// A fixture for tests that run the daemon against the client library test
// double with the Amlogic device emulation preloaded: the emulation's control
// file, and its trace with every line's time.

#include "tests/support/daemonfixture.h"

#include <memory>
#include <string>
#include <vector>

class CEmulatedDaemonTest : public CDaemonTest
{
protected:
  using Strings = std::vector<std::string>;
  static constexpr int kWaitMs = 20000;  // generous: shared machines stall

  // Replaces the emulation's control file in one step.
  void Control(const std::string& text);

  // Starts the daemon with the emulation (at `preload`) and its timed trace;
  // extra holds more changes of the environment, as Env takes them.
  std::unique_ptr<CChildProcess> StartEmulated(const std::string& preload, const Strings& args,
                                               const Strings& extra = {},
                                               EStderr stderrkind = EStderr::Pipe) const;

  // Stops the daemon (SIGTERM) and returns its exit status.
  static int Stop(CChildProcess& child);

  // Waits until the double has recorded count calls starting with prefix.
  bool WaitForCalls(CChildProcess& child, const std::string& prefix, size_t count, int timeoutms = kWaitMs);
  // Waits until the trace holds count lines containing text.
  bool WaitForTrace(CChildProcess& child, const std::string& text, size_t count, int timeoutms = kWaitMs);

  // The trace lines, with their times, and without them.
  Strings TimedTrace() const;
  Strings Trace() const;
  // The trace lines (without times) that contain text, from index from on.
  Strings TraceWith(const std::string& text, size_t from = 0) const;
  size_t TraceCount(const std::string& text) const { return TraceWith(text).size(); }
  // The times (ms of the monotonic clock, as NowMs) of the lines that contain
  // text, from index from on.
  std::vector<double> TraceTimes(const std::string& text, size_t from = 0) const;
};

// The value of field `name` (name=VALUE) in a trace line; "" when it has none.
std::string TraceField(const std::string& line, const std::string& name);
