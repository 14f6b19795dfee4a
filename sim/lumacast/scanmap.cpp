/*
 * Works out which lights each cell of the scan range feeds, as a flat table of light indices with
 * one offset per cell. Build first turns each light's region into a span of columns and one of
 * rows, and checks the sizes before it allocates the table. It then passes over the spans twice,
 * once to count and once to fill. The members are replaced only at the end, so a refused range
 * leaves the map empty.
 */
#include "sim/lumacast/scanmap.h"

#include <algorithm>
#include <cmath>

namespace
{
struct SSpan
{
  int first;
  int end;
};

// The cells of [from, to) on a side of size cells, never empty.
SSpan CellSpan(double from, double to, int size)
{
  const double slack = 1e-9;  // keeps 0.25 * 160 = 40 from becoming 40.000001
  int first = static_cast<int>(std::floor(from * size + slack));
  int end = static_cast<int>(std::ceil(to * size - slack));
  // A region starting at 1.0 is pulled back onto the last cell, and end is kept at least one past
  // first. On a side of 10, 0.5 to 0.5001 gives first 5 and end 6.
  first = std::clamp(first, 0, size - 1);
  end = std::clamp(end, first + 1, size);
  return {first, end};
}
}  // namespace

void CScanMap::Clear()
{
  m_width = m_height = 0;
  m_begin.assign(1, 0);
  m_lights.clear();
  m_cellsPerLight.clear();
}

bool CScanMap::Build(int width, int height, const std::vector<SLight>& lights, std::string& error)
{
  Clear();
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide ||
      static_cast<size_t>(width) * static_cast<size_t>(height) > kMaxCells)
  {
    error = "scan range " + std::to_string(width) + "x" + std::to_string(height) +
            " out of range: each side 1-4096, at most 4194304 cells";
    return false;
  }
  size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<SSpan> xs, ys;
  size_t entries = 0;
  for (const SLight& light : lights)
  {
    xs.push_back(CellSpan(light.x0, light.x1, width));
    ys.push_back(CellSpan(light.y0, light.y1, height));
    entries += static_cast<size_t>(xs.back().end - xs.back().first) *
               static_cast<size_t>(ys.back().end - ys.back().first);
  }
  if (entries > kMaxEntries)
  {
    error = "scan range " + std::to_string(width) + "x" + std::to_string(height) + " too large for " +
            std::to_string(lights.size()) + " lights";
    return false;
  }
  // Count the lights of every cell, turn the counts into offsets, then fill
  // each cell's slots in light order.
  std::vector<uint32_t> begin(cells + 1, 0);
  std::vector<uint32_t> cellsPerLight(lights.size(), 0);
  for (size_t i = 0; i < lights.size(); i++)
    for (int y = ys[i].first; y < ys[i].end; y++)
      for (int x = xs[i].first; x < xs[i].end; x++)
      {
        // Counted one place too far on purpose, so that the running sum leaves each cell's start
        // at its own index: counts 2, 1, 0 are stored as 0, 2, 1, 0 and become 0, 2, 3, 3.
        begin[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x) + 1]++;
        cellsPerLight[i]++;
      }
  for (size_t c = 0; c < cells; c++)
    begin[c + 1] += begin[c];
  std::vector<uint16_t> slots(entries);
  // The next free slot of each cell. It is a copy, because filling moves these positions on while
  // begin must keep the starts.
  std::vector<uint32_t> fill(begin.begin(), begin.end() - 1);
  for (size_t i = 0; i < lights.size(); i++)
    for (int y = ys[i].first; y < ys[i].end; y++)
      for (int x = xs[i].first; x < xs[i].end; x++)
        slots[fill[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]++] =
          static_cast<uint16_t>(i);
  m_width = width;
  m_height = height;
  m_begin = std::move(begin);
  m_lights = std::move(slots);
  m_cellsPerLight = std::move(cellsPerLight);
  return true;
}
