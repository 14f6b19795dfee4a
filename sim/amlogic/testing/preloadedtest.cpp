/*
 * Re-executes the test program once with the device emulation preloaded, then offers helpers that
 * steer and observe it through files. A constructor makes a private directory and passes its name
 * on in the environment; the new process image reads it back whenever a path is needed. Tests
 * change behaviour by replacing the control file and check requests by counting lines of the trace
 * file. The fixture resets both before each test.
 */
#include "sim/amlogic/testing/preloadedtest.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace amlsimtest
{
namespace
{

const char* kDirectoryVariable = "AMLSIM_TEST_DIR";

std::string Directory()
{
  const char* directory = getenv(kDirectoryVariable);
  return directory != nullptr ? directory : "";
}

// Removes the private directory and what the tests left in it.
void RemoveDirectory()
{
  std::string directory = Directory();
  if (directory.empty())
    return;
  std::error_code error;
  std::filesystem::remove_all(directory, error);
}

// Runs before main. In the first process: makes the private directory, sets
// the variables and re-executes. In the re-executed one: checks that the
// emulation is there and arranges the clean-up.
__attribute__((constructor)) void Reexecute(int, char** argv, char**)
{
  // The variable doubles as the mark of the second pass: set means execv has already happened,
  // which keeps the program from re-executing itself forever.
  if (getenv(kDirectoryVariable) != nullptr)
  {
    if (dlsym(RTLD_DEFAULT, "amlsim_loaded") == nullptr)
    {
      fprintf(stderr, "the device emulation %s is not loaded\n", AMLSIM_LIBRARY);
      _exit(1);
    }
    atexit(RemoveDirectory);
    return;
  }
  const char* temporary = getenv("TMPDIR");
  std::string pattern = std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
                        "/amlsim-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr)
  {
    perror("mkdtemp");
    _exit(1);
  }
  std::string preload = AMLSIM_LIBRARY;
  const char* old = getenv("LD_PRELOAD");
  // The emulation goes first, so its symbols are found before those of libraries already listed:
  // with "x.so" set, the result is the emulation's path, ":" and "x.so".
  if (old != nullptr && old[0] != '\0')
    preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv(kDirectoryVariable, pattern.c_str(), 1);
  setenv("AMLSIM_CONTROL", (pattern + "/control").c_str(), 1);
  setenv("AMLSIM_TRACE", (pattern + "/trace").c_str(), 1);
  execv("/proc/self/exe", argv);
  perror("execv");
  _exit(1);
}

}  // namespace

std::string ControlPath()
{
  return Directory() + "/control";
}

std::string TracePath()
{
  return Directory() + "/trace";
}

std::string ScratchPath(const std::string& name)
{
  return Directory() + "/" + name;
}

void WriteControl(const std::string& text)
{
  std::string temporary = ControlPath() + ".new";
  {
    // The inner scope flushes and closes the stream before rename, so the new control file appears
    // complete.
    std::ofstream file(temporary, std::ios::trunc);
    file << text;
  }
  ASSERT_EQ(rename(temporary.c_str(), ControlPath().c_str()), 0);
}

void ClearTrace()
{
  unlink(TracePath().c_str());
}

std::vector<std::string> TraceLines()
{
  std::vector<std::string> lines;
  std::ifstream file(TracePath());
  std::string line;
  while (std::getline(file, line))
    lines.push_back(line);
  return lines;
}

int CountTrace(const std::string& prefix)
{
  int count = 0;
  for (const std::string& line : TraceLines())
  {
    // A line shorter than the prefix does not match; an empty prefix matches every line.
    if (line.compare(0, prefix.size(), prefix) == 0)
      count++;
  }
  return count;
}

std::string CaptureStderr(const std::function<void()>& body)
{
  std::string path = ScratchPath("stderr");
  // Text buffered earlier must reach the old descriptor, not the capture file.
  fflush(stderr);
  int saved = dup(2);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(saved, 0);
  EXPECT_GE(file, 0);
  dup2(file, 2);
  close(file);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream captured(path);
  std::stringstream text;
  text << captured.rdbuf();
  return text.str();
}

void CEmulationTest::SetUp()
{
  WriteControl("");
  ClearTrace();
}

}  // namespace amlsimtest
