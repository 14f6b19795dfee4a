#include "util/stopsleep.h"

#include "util/stop.h"

#include <signal.h>
#include <time.h>

#include <gtest/gtest.h>

namespace
{

int64_t NowUs()
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void RequestStop(int)
{
  g_stop = 1;
}

// Installs a handler for SIGTERM that sets the stop flag, and clears the flag;
// puts the default action back afterwards.
class StopSignalsHeld : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_stop = 0;
    m_previous = signal(SIGTERM, RequestStop);
  }
  void TearDown() override
  {
    signal(SIGTERM, m_previous);
    g_stop = 0;
  }

private:
  void (*m_previous)(int) = SIG_DFL;
};

const int64_t kLongUs = 30 * 1000000LL;  // far longer than any of these tests may take

TEST_F(StopSignalsHeld, SleepsTheTimeWithoutAStop)
{
  CStopSignalsHeld held;
  int64_t start = NowUs();
  held.Sleep(20000);
  EXPECT_GE(NowUs() - start, 20000);
  EXPECT_FALSE(g_stop);
}

TEST_F(StopSignalsHeld, AWaitOfNoTimeStillLetsAPendingStopIn)
{
  // A loop that holds the signals and never has time to spare: its waits
  // of 0 are where its stop gets in.
  CStopSignalsHeld held;
  held.Sleep(0);
  EXPECT_FALSE(g_stop);
  raise(SIGTERM);
  EXPECT_FALSE(g_stop);
  held.Sleep(0);
  EXPECT_TRUE(g_stop);
}

TEST_F(StopSignalsHeld, AStopBetweenTheTestAndTheSleepEndsTheSleep)
{
  CStopSignalsHeld held;
  ASSERT_FALSE(g_stop);
  raise(SIGTERM);  // arrives after the test: held back, not lost
  EXPECT_FALSE(g_stop);
  int64_t start = NowUs();
  held.Sleep(kLongUs);
  EXPECT_LT(NowUs() - start, kLongUs / 2);
  EXPECT_TRUE(g_stop);
}

TEST_F(StopSignalsHeld, TheSignalMaskIsGivenBack)
{
  sigset_t before, after;
  sigprocmask(SIG_SETMASK, nullptr, &before);
  {
    CStopSignalsHeld held;
    sigset_t during;
    sigprocmask(SIG_SETMASK, nullptr, &during);
    EXPECT_TRUE(sigismember(&during, SIGTERM));
    EXPECT_TRUE(sigismember(&during, SIGINT));
  }
  sigprocmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
}

TEST_F(StopSignalsHeld, AWakeSignalBlockedOutsideIsLetInByTheWaitsOnly)
{
  static volatile sig_atomic_t woken = 0;
  woken = 0;
  struct sigaction wake = {}, previous;
  wake.sa_handler = [](int) { woken = 1; };
  sigaction(SIGUSR1, &wake, &previous);
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &before);
  {
    CStopSignalsHeld held(SIGUSR1);
    raise(SIGUSR1);
    EXPECT_FALSE(woken);  // blocked outside the wait
    int64_t start = NowUs();
    held.Sleep(kLongUs);
    EXPECT_LT(NowUs() - start, kLongUs / 2);
    EXPECT_TRUE(woken);
    EXPECT_FALSE(g_stop);
  }
  sigset_t after;
  sigprocmask(SIG_SETMASK, nullptr, &after);
  EXPECT_TRUE(sigismember(&after, SIGUSR1));  // still blocked once the holder is gone
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
