#pragma once
// A fixture for tests that run the daemon against the client library test
// double: a temporary directory with the double's script and call log.

#include "tests/support/childprocess.h"
#include "tests/support/tempdir.h"
#include "tests/support/usagetext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class CDaemonTest : public ::testing::Test
{
protected:
  // Writes the double's script (key=value lines).
  void Script(const std::string& text) { m_dir.Write("script", text); }

  // The environment for the daemon: the double found through the loader's
  // search path (libdir), its script and log, plus extra entries.
  std::vector<std::string> Env(const std::string& libdir, const std::vector<std::string>& extra = {}) const;
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const;

  std::unique_ptr<CChildProcess> Start(const std::vector<std::string>& args,
                                       const std::vector<std::string>& extra = {}) const;

  // The calls the double recorded, one per line, in order.
  std::vector<std::string> Calls() const;
  // The recorded calls that start with prefix.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;

  CTempDir m_dir;
};
