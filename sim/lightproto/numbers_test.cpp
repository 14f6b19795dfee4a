/*
 * Checks that formatting and parsing doubles are exact inverses on samples and that both parsers
 * refuse text that is not a number as a whole.
 */
#include "sim/lightproto/numbers.h"

#include <gtest/gtest.h>

namespace
{
TEST(Numbers, FormatNumberIsTheShortestTextThatReadsBack)
{
  const struct
  {
    double value;
    const char* text;
  } cases[] = {{0, "0"}, {1, "1"}, {0.25, "0.25"}, {-1.5, "-1.5"}, {255, "255"}, {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : cases)
  {
    EXPECT_EQ(lightproto::FormatNumber(c.value), c.text);
    double back = 0;
    ASSERT_TRUE(lightproto::ParseNumber(lightproto::FormatNumber(c.value), back)) << c.text;
    EXPECT_EQ(back, c.value);
  }
}

TEST(Numbers, ParseRefusesWhatIsNotWhollyANumber)
{
  double number = 0;
  int integer = 0;
  // "1e999" is well formed but too large for a double, as 99999999999 is for an int in the next
  // list.
  for (const char* text : {"", "+1", "1x", " 1", "nan", "inf", "1e999"})
    EXPECT_FALSE(lightproto::ParseNumber(text, number)) << '"' << text << '"';
  for (const char* text : {"", "1.5", "12a", "99999999999"})
    EXPECT_FALSE(lightproto::ParseInt(text, integer)) << '"' << text << '"';
  EXPECT_TRUE(lightproto::ParseInt("-12", integer));
  EXPECT_EQ(integer, -12);
}
}  // namespace
