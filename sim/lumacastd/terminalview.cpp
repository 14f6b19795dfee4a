/*
 * Draws the lights as coloured blocks using terminal escape sequences. The constructor fixes each
 * light's cell once, and Draw only looks up colours by that index, so the state must hold three
 * colour values for each light, in the same order.
 */
#include "sim/lumacastd/terminalview.h"

#include <algorithm>
#include <cmath>

namespace
{
// Maps 0..1 onto cell indexes: 0.5 of 12 cells is 5.5, rounded to 6. Fractions outside the range
// land on the first or last cell.
int Place(double fraction, int cells)
{
  return std::clamp(static_cast<int>(std::lround(fraction * (cells - 1))), 0, cells - 1);
}
}  // namespace

CTerminalView::CTerminalView(FILE* out, const std::vector<SLight>& lights)
    : m_out(out), m_cellLight(kRows * kColumns, -1)
{
  for (size_t i = 0; i < lights.size(); i++)
  {
    double cx = (lights[i].x0 + lights[i].x1) / 2;
    double cy = (lights[i].y0 + lights[i].y1) / 2;
    double nearest = std::min({cx, 1 - cx, cy, 1 - cy});
    int row = Place(cy, kRows);
    int column = Place(cx, kColumns);
    // Exact comparison works because nearest is a copy of one of the four distances. Ties go to
    // top, bottom, then left: a centre at (0.05, 0.05) lands in row 0, column 1.
    if (nearest == cy)
      row = 0;
    else if (nearest == 1 - cy)
      row = kRows - 1;
    else if (nearest == cx)
      column = 0;
    else
      column = kColumns - 1;
    m_cellLight[static_cast<size_t>(row * kColumns + column)] = static_cast<int>(i);
  }
  std::fputs("\x1b[?25l", m_out);
  std::fflush(m_out);
}

CTerminalView::~CTerminalView()
{
  Close();
}

void CTerminalView::Draw(const SLightState& state)
{
  if (m_closed)
    return;
  // The extra line is the status line; the count must match the newlines printed below.
  if (m_drawn)
    std::fprintf(m_out, "\x1b[%dA", kRows + 1);
  for (int row = 0; row < kRows; row++)
  {
    std::fputs("\r\x1b[K", m_out);
    for (int column = 0; column < kColumns; column++)
    {
      int light = m_cellLight[static_cast<size_t>(row * kColumns + column)];
      bool edge = row == 0 || row == kRows - 1 || column == 0 || column == kColumns - 1;
      if (light >= 0)
      {
        const int* rgb = &state.colours[static_cast<size_t>(light) * 3];
        std::fprintf(m_out, "\x1b[38;2;%d;%d;%dm\u2588\u2588\x1b[0m", rgb[0], rgb[1], rgb[2]);
      }
      else
        std::fputs(edge ? "\u00b7\u00b7" : "  ", m_out);
    }
    std::fputc('\n', m_out);
  }
  if (state.client < 0)
    std::fputs("\r\x1b[Kno client shown, lights off\n", m_out);
  else
    std::fprintf(m_out, "\r\x1b[Kclient %d shown at priority %d\n", state.client, state.priority);
  std::fflush(m_out);
  m_drawn = true;
}

void CTerminalView::Close()
{
  if (m_closed)
    return;
  m_closed = true;
  std::fputs("\x1b[0m\x1b[?25h", m_out);
  std::fflush(m_out);
}
