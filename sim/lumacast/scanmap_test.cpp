/*
 * Checks the map by looking up single cells on both sides of region borders, and the limits of
 * Build by ranges just beyond them.
 */
#include "sim/lumacast/scanmap.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
std::set<std::string> LightsOf(const CScanMap& map, const std::vector<SLight>& lights, int x, int y)
{
  std::set<std::string> names;
  int cell = y * map.Width() + x;
  for (uint32_t slot = map.Begin()[cell]; slot < map.Begin()[cell + 1]; slot++)
    names.insert(lights[map.Lights()[slot]].name);
  return names;
}
}  // namespace

TEST(ScanMap, MapsEachCellToTheLightsWhoseRegionHoldsIt)
{
  std::vector<SLight> lights = DefaultLights();
  CScanMap map;
  std::string error;
  ASSERT_TRUE(map.Build(160, 160, lights, error)) << error;
  using Names = std::set<std::string>;
  EXPECT_EQ(LightsOf(map, lights, 0, 0), (Names{"top1", "left1"}));
  // 0.25 * 160 = 40 ends top1 after column 39, and its 24 rows end after row 23; the next two
  // checks step over each border.
  EXPECT_EQ(LightsOf(map, lights, 39, 23), (Names{"top1"}));
  EXPECT_EQ(LightsOf(map, lights, 40, 23), (Names{"top2"}));
  EXPECT_EQ(LightsOf(map, lights, 40, 24), (Names{}));
  EXPECT_EQ(LightsOf(map, lights, 80, 80), (Names{}));
  EXPECT_EQ(LightsOf(map, lights, 159, 159), (Names{"bottom4", "right3"}));
  EXPECT_EQ(map.CellsPerLight()[0], 40u * 24u);
}

TEST(ScanMap, GivesATinyRegionOneCellAndRefusesBadRanges)
{
  std::vector<SLight> lights = {{"dot", 0.5, 0.5001, 0.5, 0.5001}};
  CScanMap map;
  std::string error;
  ASSERT_TRUE(map.Build(10, 10, lights, error));
  EXPECT_EQ(map.CellsPerLight()[0], 1u);
  EXPECT_EQ(LightsOf(map, lights, 5, 5), (std::set<std::string>{"dot"}));

  // The first three break the limits of a side. 4096 x 4096 keeps them but has four times the
  // cells allowed.
  for (auto [w, h] : {std::pair{0, 10}, {10, -1}, {4097, 1}, {4096, 4096}})
  {
    EXPECT_FALSE(map.Build(w, h, lights, error)) << w << "x" << h;
    EXPECT_NE(error.find("out of range"), std::string::npos) << error;
    EXPECT_EQ(map.Width(), 0);
  }
  // 2048 x 2048 is exactly the cell limit, so only the pair limit can refuse it: 256 lights on
  // every cell need 2^30 pairs, against 2^24 allowed.
  std::vector<SLight> whole(256, SLight{"all", 0, 1, 0, 1});
  EXPECT_FALSE(map.Build(2048, 2048, whole, error));
  EXPECT_EQ(error, "scan range 2048x2048 too large for 256 lights");
}
