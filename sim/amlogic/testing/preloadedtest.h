#pragma once
// Support for test executables that run against the device emulation. Linking
// the object library `amlsim_preload` makes the executable re-execute itself,
// before main, with LD_PRELOAD naming libamlsim.so and with AMLSIM_CONTROL and
// AMLSIM_TRACE naming files in a private temporary directory that is removed
// at exit. Every process (also gtest's test listing) gets its own directory.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace amlsimtest
{

// The control file and the trace file of this process.
std::string ControlPath();
std::string TracePath();

// A path for a scratch file of the test in the private directory.
std::string ScratchPath(const std::string& name);

// Replaces the control file with `text` (written anew and renamed into place,
// so the emulation always sees the change).
void WriteControl(const std::string& text);

// Removes the trace file; the next request starts a new one.
void ClearTrace();

// The lines of the trace file, without line feeds.
std::vector<std::string> TraceLines();

// How many trace lines start with `prefix`.
int CountTrace(const std::string& prefix);

// Runs `body` with the standard error descriptor sent to a file and returns
// what was written to it (stdio's stderr flushed before and after).
std::string CaptureStderr(const std::function<void()>& body);

// Starts every test with an empty control file (the defaults) and no trace.
class CEmulationTest : public ::testing::Test
{
protected:
  void SetUp() override;
};

}  // namespace amlsimtest
