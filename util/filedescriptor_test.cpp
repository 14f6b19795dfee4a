#include "util/filedescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace
{

bool IsOpenDescriptor(int fd)
{
  // F_GETFD only reads the descriptor's flags, so probing changes nothing.
  return fcntl(fd, F_GETFD) != -1;
}

TEST(CFileDescriptor, ClosesWhatItHoldsWhenItGoesOrIsReset)
{
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Opened while first is still open, so the two numbers differ and each can be probed on its own.
  int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    CFileDescriptor owner(first);
    EXPECT_TRUE(owner.IsOpen());
    EXPECT_EQ(owner.Get(), first);
    owner.Reset(second);
    EXPECT_FALSE(IsOpenDescriptor(first));
    EXPECT_TRUE(IsOpenDescriptor(second));
    EXPECT_EQ(owner.Get(), second);
  }
  // The owner went with the block above, so its destructor has run.
  EXPECT_FALSE(IsOpenDescriptor(second));
}

TEST(CFileDescriptor, NoneHeld)
{
  CFileDescriptor none;
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(none.Get(), -1);
  none.Reset(-1);  // a failed open handed over: still none, nothing closed
  EXPECT_FALSE(none.IsOpen());

  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CFileDescriptor owner(fd);
  owner.Reset(fd);  // the same descriptor again is not closed
  EXPECT_TRUE(IsOpenDescriptor(fd));
  owner.Reset();
  EXPECT_FALSE(owner.IsOpen());
  EXPECT_FALSE(IsOpenDescriptor(fd));
}

TEST(CFileDescriptor, MovingHandsTheDescriptorOver)
{
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    CFileDescriptor owner(first);
    CFileDescriptor moved(std::move(owner));
    EXPECT_FALSE(owner.IsOpen());  // left with none
    EXPECT_EQ(moved.Get(), first);

    CFileDescriptor other(second);
    other = std::move(moved);  // closes what other held, takes first
    EXPECT_FALSE(IsOpenDescriptor(second));
    EXPECT_EQ(other.Get(), first);
    EXPECT_FALSE(moved.IsOpen());

    CFileDescriptor& same = other;
    other = std::move(same);  // moving onto itself keeps it
    EXPECT_EQ(other.Get(), first);
    EXPECT_TRUE(IsOpenDescriptor(first));
  }
  EXPECT_FALSE(IsOpenDescriptor(first));
}

TEST(CFileDescriptor, ReleaseGivesUpWithoutClosing)
{
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    CFileDescriptor owner(fd);
    EXPECT_EQ(owner.Release(), fd);
    EXPECT_FALSE(owner.IsOpen());
  }
  EXPECT_TRUE(IsOpenDescriptor(fd));
  close(fd);

  CFileDescriptor none;
  EXPECT_EQ(none.Release(), -1);
}

}  // namespace
