// The daemon as a process against a client library whose texts are null
// pointers: each one reads as the empty text, and nothing aborts or goes
// silent.

#include "tests/support/daemonfixture.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

const int kExitMs = 20000;  // generous: shared machines stall

class NullTexts : public CDaemonTest
{
protected:
  void SetUp() override { Script(m_script); }

  std::string m_script = "null_texts=1\nlights=right,left\n";
};

TEST_F(NullTexts, OptionListPrintsEmptyLinesAndGoesOn)
{
  Script("null_texts=1\noptions=a|b|c\n");
  std::unique_ptr<CChildProcess> child = Start({"-l"});
  EXPECT_EQ(child->Wait(kExitMs), 1);
  EXPECT_EQ(child->Out(), "\n\n\n");
  EXPECT_EQ(child->Err(), "");
  EXPECT_EQ(CallsStartingWith("getoptiondescript").size(), 3u);
}

TEST_F(NullTexts, FailedConnectReportsAnEmptyErrorAndWaits)
{
  Script("null_texts=1\nconnect_fail=100\n");
  std::unique_ptr<CChildProcess> child = Start({});
  ASSERT_TRUE(child->WaitForOutput(1, "Waiting 10 seconds before trying again\n", kExitMs)) << child->Err();
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(kExitMs), 0);
  EXPECT_EQ(child->Err().rfind("Using device: /dev/amvideocap0 \nERROR: \n", 0), 0u) << child->Err();
  EXPECT_EQ(CountOf(child->Out(), "Exiting\n"), 1);
}

TEST_F(NullTexts, LightOptionErrorsEndTheProgram)
{
  struct CCase
  {
    std::vector<std::string> args;
    std::string message;
  };
  const CCase cases[] = {
    // No light has a name, so a named light is never found.
    {{"-o", "left:speed=1"}, "light \"left\" used in option \"left:speed=1\" doesn't exist"},
    // A light with an empty name is the one an empty prefix names.
    {{"-o", ":speed=1", "-o", "refused=1"}, ""},
  };
  Script(m_script + "refuse_option=refused\n");
  for (const CCase& c : cases)
  {
    m_dir.Write("calls", "");
    std::unique_ptr<CChildProcess> child = Start(c.args);
    EXPECT_EQ(child->Wait(kExitMs), 1) << c.message;
    EXPECT_EQ(child->Err(), "Using device: /dev/amvideocap0 \nERROR: " + c.message + "\n");
  }
  EXPECT_EQ(CallsStartingWith("setoption"),
            (std::vector<std::string>{"setoption 0 speed 1", "setoption -1 refused 1"}));
}

}  // namespace
