#pragma once
// CScanMap: which lights each cell of the scan range feeds.
//
// Built once per scan range and light set, so that a pixel costs one look-up
// and one add per light it feeds: the light indices of cell c are
// Lights()[Begin(c)] up to Lights()[Begin(c + 1)], all in one flat array.
// A light's region covers the cells from floor(x0 * width) up to, not
// including, ceil(x1 * width) (the same for rows), and at least one cell.

#include "sim/lightproto/lightset.h"

#include <cstdint>
#include <string>
#include <vector>

class CScanMap
{
public:
  static constexpr int kMaxSide = 4096;
  static constexpr size_t kMaxCells = size_t{1} << 22;
  static constexpr size_t kMaxEntries = size_t{1} << 24;

  // Builds the map for a width x height scan range. Returns true, or false
  // with error set (and an empty map, feeding nothing) when the range is not
  // 1-4096 on each side, over kMaxCells cells, or would need over kMaxEntries
  // cell-light pairs.
  bool Build(int width, int height, const std::vector<SLight>& lights, std::string& error);

  // Empties the map: every pixel is then ignored.
  void Clear();

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // Offsets into Lights() of the lights of cell y * Width() + x.
  const uint32_t* Begin() const { return m_begin.data(); }
  const uint16_t* Lights() const { return m_lights.data(); }
  // The number of cells of each light.
  const std::vector<uint32_t>& CellsPerLight() const { return m_cellsPerLight; }

private:
  int m_width = 0;
  int m_height = 0;
  std::vector<uint32_t> m_begin;   // cells + 1 offsets
  std::vector<uint16_t> m_lights;  // light indices, cell after cell
  std::vector<uint32_t> m_cellsPerLight;
};
