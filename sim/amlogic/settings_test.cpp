#include "sim/amlogic/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace amlsim
{
namespace
{

// The context pointer must be the address of a vector of strings. Each line is copied into a
// string, which is necessary because Warn formats it in a local buffer that is gone once Warn
// returns.
void Collect(void* context, const char* line)
{
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

TEST(ApplySetting, AcceptsEveryKeyAndItsValues)
{
  CSettings s;
  EXPECT_EQ(ApplySetting("video", "0", s), EApply::Applied);
  EXPECT_EQ(s.m_video, EVideo::Hidden);
  EXPECT_EQ(ApplySetting("video", "1", s), EApply::Applied);
  EXPECT_EQ(s.m_video, EVideo::Shown);
  EXPECT_EQ(ApplySetting("video", "cycle:5:2.5", s), EApply::Applied);
  EXPECT_EQ(s.m_video, EVideo::Cycle);
  EXPECT_DOUBLE_EQ(s.m_cycleon, 5.0);
  EXPECT_DOUBLE_EQ(s.m_cycleoff, 2.5);

  EXPECT_EQ(s.m_driver, EDriver::Kernel314);  // the default
  EXPECT_EQ(ApplySetting("driver", "4.9", s), EApply::Applied);
  EXPECT_EQ(s.m_driver, EDriver::Kernel49);
  EXPECT_EQ(ApplySetting("driver", "3.14", s), EApply::Applied);
  EXPECT_EQ(s.m_driver, EDriver::Kernel314);

  EXPECT_EQ(s.m_generation, EGeneration::Plain);  // the default
  const std::map<std::string, EGeneration> generations = {{"3.14", EGeneration::Kernel314},
                                                          {"4.9", EGeneration::Vendor49},
                                                          {"coreelec-4.9", EGeneration::CoreElec49},
                                                          {"coreelec-5.15", EGeneration::CoreElec515},
                                                          {"none", EGeneration::None},
                                                          {"plain", EGeneration::Plain}};
  for (const auto& [name, generation] : generations)
  {
    EXPECT_EQ(ApplySetting("generation", name, s), EApply::Applied) << name;
    EXPECT_EQ(s.m_generation, generation) << name;
  }
  EXPECT_EQ(s.m_frame, EFrame::Moving);
  EXPECT_EQ(ApplySetting("frame", "paused", s), EApply::Applied);
  EXPECT_EQ(s.m_frame, EFrame::Paused);
  EXPECT_EQ(ApplySetting("frame", "none", s), EApply::Applied);
  EXPECT_EQ(s.m_frame, EFrame::None);
  EXPECT_EQ(s.m_matrix, EMatrix::Bt709);
  EXPECT_EQ(ApplySetting("matrix", "bt601", s), EApply::Applied);
  EXPECT_EQ(s.m_matrix, EMatrix::Bt601);
  EXPECT_EQ(s.m_hz, 100);
  EXPECT_EQ(ApplySetting("hz", "250", s), EApply::Applied);
  EXPECT_EQ(s.m_hz, 250);
  EXPECT_EQ(ApplySetting("screenshot", "1", s), EApply::Applied);
  EXPECT_TRUE(s.m_screenshot);

  EXPECT_EQ(ApplySetting("amvideo", "missing", s), EApply::Applied);
  EXPECT_FALSE(s.m_amvideopresent);
  EXPECT_EQ(ApplySetting("capture", "missing", s), EApply::Applied);
  EXPECT_FALSE(s.m_capturepresent);
  EXPECT_EQ(ApplySetting("capture", "present", s), EApply::Applied);
  EXPECT_TRUE(s.m_capturepresent);

  EXPECT_EQ(ApplySetting("width_fail", "-1,22", s), EApply::Applied);
  EXPECT_TRUE(s.m_widthfail.m_active);
  EXPECT_EQ(s.m_widthfail.m_ret, -1);
  EXPECT_EQ(s.m_widthfail.m_errno, 22);
  EXPECT_EQ(ApplySetting("height_fail", "3, EIO", s), EApply::Applied);
  EXPECT_EQ(s.m_heightfail.m_ret, 3);
  EXPECT_EQ(s.m_heightfail.m_errno, EIO);
  EXPECT_EQ(ApplySetting("status_fail", "-1,EBUSY", s), EApply::Applied);
  EXPECT_EQ(s.m_statusfail.m_errno, EBUSY);
  EXPECT_EQ(ApplySetting("width_fail", "none", s), EApply::Applied);
  EXPECT_FALSE(s.m_widthfail.m_active);

  EXPECT_EQ(ApplySetting("read", "short:0", s), EApply::Applied);
  EXPECT_EQ(s.m_read, ERead::Short);
  EXPECT_EQ(s.m_shortbytes, 0u);
  EXPECT_EQ(ApplySetting("read", "fail:5", s), EApply::Applied);
  EXPECT_EQ(s.m_read, ERead::Fail);
  EXPECT_EQ(s.m_readerrno, 5);
  EXPECT_EQ(ApplySetting("read", "stall:1000", s), EApply::Applied);
  EXPECT_EQ(s.m_read, ERead::Stall);
  EXPECT_EQ(s.m_stallms, 1000);
  EXPECT_EQ(ApplySetting("read", "full", s), EApply::Applied);
  EXPECT_EQ(s.m_read, ERead::Full);

  EXPECT_EQ(ApplySetting("pattern", "solid:30,20,10", s), EApply::Applied);
  EXPECT_EQ(s.m_pattern, EPattern::Solid);
  EXPECT_EQ(s.m_solid[0], 10);  // stored blue first
  EXPECT_EQ(s.m_solid[1], 20);
  EXPECT_EQ(s.m_solid[2], 30);
  EXPECT_EQ(ApplySetting("pattern", "file:/some/frames.bgr", s), EApply::Applied);
  EXPECT_EQ(s.m_pattern, EPattern::File);
  EXPECT_STREQ(s.m_file, "/some/frames.bgr");
  const std::map<std::string, EPattern> names = {{"bars", EPattern::Bars},
                                                 {"split", EPattern::Split},
                                                 {"rainbow", EPattern::Rainbow},
                                                 {"corner", EPattern::Corner}};
  for (const auto& [name, pattern] : names)
  {
    EXPECT_EQ(ApplySetting("pattern", name, s), EApply::Applied) << name;
    EXPECT_EQ(s.m_pattern, pattern) << name;
  }
}

TEST(ApplySetting, RefusesBadValuesAndKeepsTheSettings)
{
  const std::vector<std::pair<std::string, std::string>> bad = {
    {"video", "2"},
    {"video", "yes"},
    {"video", "cycle:1"},
    {"video", "cycle:-1:2"},
    {"video", "cycle:0:0"},
    {"video", "cycle:a:b"},
    {"amvideo", "gone"},
    {"capture", ""},
    {"width_fail", "-1"},
    {"width_fail", "x,22"},
    {"height_fail", "-1,ENOPE"},
    {"status_fail", "-1,99999"},
    {"read", "short"},
    {"read", "short:-1"},
    {"read", "short:12x"},
    {"read", "fail:"},
    {"read", "partial"},
    {"pattern", "solid:1,2"},
    {"pattern", "solid:1,2,256"},
    {"pattern", "file:"},
    {"pattern", "stripes"},
    {"driver", "4"},
    {"driver", "5.15"},
    {"driver", ""},
    {"generation", "5.4"},
    {"generation", "coreelec"},
    {"frame", "still"},
    {"matrix", "bt2020"},
    {"read", "stall:-1"},
    {"hz", "0"},
    {"hz", "fast"},
    {"screenshot", "yes"},
  };
  for (const auto& [key, value] : bad)
  {
    CSettings s;
    s.m_video = EVideo::Hidden;
    s.m_amvideopresent = false;
    s.m_read = ERead::Short;
    s.m_shortbytes = 7;
    s.m_pattern = EPattern::Corner;
    EXPECT_EQ(ApplySetting(key, value, s), EApply::BadValue) << key << "=" << value;
    EXPECT_EQ(s.m_video, EVideo::Hidden);
    EXPECT_FALSE(s.m_amvideopresent);
    EXPECT_FALSE(s.m_widthfail.m_active);
    EXPECT_FALSE(s.m_heightfail.m_active);
    EXPECT_FALSE(s.m_statusfail.m_active);
    EXPECT_EQ(s.m_read, ERead::Short);
    EXPECT_EQ(s.m_shortbytes, 7u);
    EXPECT_EQ(s.m_pattern, EPattern::Corner);
    EXPECT_EQ(s.m_driver, EDriver::Kernel314);
    EXPECT_EQ(s.m_generation, EGeneration::Plain);
    EXPECT_EQ(s.m_frame, EFrame::Moving);
    EXPECT_EQ(s.m_hz, 100);
    EXPECT_FALSE(s.m_screenshot);
  }
  CSettings s;
  EXPECT_EQ(ApplySetting("colour", "red", s), EApply::UnknownKey);
}

TEST(ApplyControlText, AppliesGoodLinesAndWarnsOncePerBadLine)
{
  CSettings s;
  std::vector<std::string> warnings;
  ApplyControlText("# a comment\n"
                   "\n"
                   "  video = 0 \r\n"
                   "speed=3\n"
                   "read=short:10\n"
                   "pattern=stripes\n"
                   "just words\n"
                   "capture=missing",
                   "ctl", s, Collect, &warnings);
  EXPECT_EQ(s.m_video, EVideo::Hidden);
  EXPECT_EQ(s.m_read, ERead::Short);
  EXPECT_EQ(s.m_shortbytes, 10u);
  // "stripes" was refused, so the pattern is still the default, although the lines before and
  // after it took effect.
  EXPECT_EQ(s.m_pattern, EPattern::Bars);
  EXPECT_FALSE(s.m_capturepresent);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"ctl:4: unknown key \"speed\"", "ctl:6: bad value \"pattern=stripes\"",
                                      "ctl:7: not a key=value line: \"just words\""}));
}

TEST(ApplyEnvironment, ReadsTheUpperCaseVariables)
{
  // ApplyEnvironment takes a plain function pointer, and only a lambda without captures converts
  // to one. A static map can be used inside it without being captured. The separate assignment
  // fills it afresh each time the test runs.
  static std::map<std::string, std::string> environment;
  environment = {{"AMLSIM_VIDEO", "0"},        {"AMLSIM_CAPTURE", "missing"},
                 {"AMLSIM_DRIVER", "4.9"},     {"AMLSIM_HEIGHT_FAIL", "-1,EIO"},
                 {"AMLSIM_PATTERN", "corner"}, {"AMLSIM_READ", "sometimes"}};
  auto lookup = [](const char* name) -> const char* {
    auto found = environment.find(name);
    // The returned pointer belongs to the string in the map and stays valid because the map is not
    // changed while ApplyEnvironment runs.
    return found == environment.end() ? nullptr : found->second.c_str();
  };
  CSettings s;
  std::vector<std::string> warnings;
  ApplyEnvironment(lookup, s, Collect, &warnings);
  EXPECT_EQ(s.m_video, EVideo::Hidden);
  EXPECT_EQ(s.m_driver, EDriver::Kernel49);
  EXPECT_FALSE(s.m_capturepresent);
  EXPECT_TRUE(s.m_amvideopresent);
  EXPECT_EQ(s.m_heightfail.m_errno, EIO);
  EXPECT_EQ(s.m_pattern, EPattern::Corner);
  EXPECT_EQ(s.m_read, ERead::Full);
  // The variable name stands as the source, with no line number. Variables that are absent from
  // the map, such as AMLSIM_AMVIDEO, cause no warning.
  EXPECT_EQ(warnings, (std::vector<std::string>{"AMLSIM_READ: bad value \"sometimes\""}));
}

}  // namespace
}  // namespace amlsim
