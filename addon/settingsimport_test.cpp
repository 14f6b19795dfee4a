#include "addon/settingsimport.h"
#include "tests/support/tempdir.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace
{

// Writes the line through out and returns what WriteCommandLine returned,
// with its message on stderr.
std::pair<int, std::string> WriteThrough(FILE* out, const std::string& line)
{
  testing::internal::CaptureStderr();
  int status = WriteCommandLine(out, line);
  return {status, testing::internal::GetCapturedStderr()};
}

TEST(SettingsImportOutput, WritesTheWholeLine)
{
  CTempDir dir;
  std::string path = dir.File("out");
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::string line(100000, 'x');  // more than any buffer holds
  EXPECT_EQ(WriteThrough(out, line), std::make_pair(0, std::string()));
  fclose(out);
  FILE* in = fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string written(line.size() + 1, '\0');
  written.resize(fread(&written[0], 1, written.size(), in));
  fclose(in);
  EXPECT_EQ(written, line);
}

TEST(SettingsImportOutput, ALostLineIsAnError)
{
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(WriteThrough(full, "-p 100"), std::make_pair(1, "ERROR: " + std::string(strerror(ENOSPC)) + "\n"));
  fclose(full);

  // A descriptor number far above those in use, so that no file opened on
  // the way takes it over once it is closed.
  const int kGone = 900;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(dup2(fds[1], kGone), kGone);
  close(fds[0]);
  close(fds[1]);
  FILE* closed = fdopen(kGone, "w");
  ASSERT_NE(closed, nullptr);
  close(kGone);  // the stream's descriptor is gone
  EXPECT_EQ(WriteThrough(closed, "-p 100"), std::make_pair(1, "ERROR: " + std::string(strerror(EBADF)) + "\n"));
  fclose(closed);

  // A reader that went away, with SIGPIPE ignored as the daemon ignores it.
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FILE* nowhere = fdopen(fds[1], "w");
  ASSERT_NE(nowhere, nullptr);
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(WriteThrough(nowhere, "-p 100"), std::make_pair(1, "ERROR: " + std::string(strerror(EPIPE)) + "\n"));
  fclose(nowhere);
  signal(SIGPIPE, previous);
}

}  // namespace
