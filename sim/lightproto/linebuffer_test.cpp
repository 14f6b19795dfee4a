/*
 * Feeds bytes to CLineBuffer the way socket reads would deliver them and checks line splitting and
 * the length limit.
 */
#include "sim/lightproto/linebuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
void Feed(CLineBuffer& buffer, const std::string& bytes)
{
  ASSERT_LE(bytes.size(), buffer.WriteSpace());
  std::memcpy(buffer.WritePointer(), bytes.data(), bytes.size());
  buffer.Commit(bytes.size());
}
}  // namespace

TEST(LineBuffer, SplitsLinesAcrossReadsAndDropsCarriageReturns)
{
  CLineBuffer buffer(64);
  std::string_view line;
  Feed(buffer, "hel");
  EXPECT_FALSE(buffer.NextLine(line));
  EXPECT_TRUE(buffer.HasPartialLine());
  Feed(buffer, "lo 1\r\nping\n\nfra");
  ASSERT_TRUE(buffer.NextLine(line));
  EXPECT_EQ(line, "hello 1");
  ASSERT_TRUE(buffer.NextLine(line));
  EXPECT_EQ(line, "ping");
  ASSERT_TRUE(buffer.NextLine(line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(buffer.NextLine(line));
  EXPECT_TRUE(buffer.HasPartialLine());
  // Only "fra" is left of the 64 bytes: even a NextLine that finds nothing first drops the line
  // handed out before.
  EXPECT_EQ(buffer.WriteSpace(), 61u);
}

TEST(LineBuffer, ReportsALineOverTheLimit)
{
  CLineBuffer buffer(8);
  std::string_view line;
  Feed(buffer, "1234567\n");
  EXPECT_FALSE(buffer.Overflowed());
  ASSERT_TRUE(buffer.NextLine(line));
  EXPECT_EQ(line, "1234567");
  // This call is needed to drop the consumed line; until then the 8 bytes are still taken and Feed
  // would fail.
  EXPECT_FALSE(buffer.NextLine(line));
  Feed(buffer, "12345678");
  EXPECT_FALSE(buffer.NextLine(line));
  EXPECT_TRUE(buffer.Overflowed());
}
