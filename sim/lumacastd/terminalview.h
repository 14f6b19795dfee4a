#pragma once
// CTerminalView: a live picture of the lights for people at a terminal.
//
// Each light is a block in its own 24-bit colour, placed on the outline of a
// screen where its region's centre is nearest to an edge; a status line
// below names the client shown. Every Draw after the first moves the cursor
// back up and redraws in place. The cursor is hidden while the view runs and
// shown again by Close (and the destructor).

#include "sim/lightproto/lightset.h"
#include "sim/lumacastd/lightstate.h"

#include <cstdio>
#include <vector>

class CTerminalView
{
public:
  static constexpr int kColumns = 24;  // blocks of two characters each
  static constexpr int kRows = 12;

  CTerminalView(FILE* out, const std::vector<SLight>& lights);
  ~CTerminalView();
  CTerminalView(const CTerminalView&) = delete;
  CTerminalView& operator=(const CTerminalView&) = delete;

  void Draw(const SLightState& state);
  void Close();

private:
  FILE* m_out;
  std::vector<int> m_cellLight;  // kRows * kColumns: light index or -1
  bool m_drawn = false;
  bool m_closed = false;
};
