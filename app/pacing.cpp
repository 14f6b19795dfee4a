#include "app/pacing.h"

int PacingSleepUs(int64_t elapsedus)
{
  float shortfall = static_cast<float>(elapsedus) / 1000.0f - static_cast<float>(kFramePeriodUs / 1000);
  // Only a shortfall below 0 can truncate to a negative whole number, and
  // only such a one fits a 32-bit integer for certain: an iteration of 24.8
  // days or more (a stopped process, a suspended box) would overflow it.
  if (shortfall >= 0.0f)
    return 0;
  if (static_cast<int32_t>(shortfall) < 0)
    return static_cast<int>(-(shortfall * 1000.0f));
  return 0;
}

int64_t CFrameSchedule::Start(int64_t now)
{
  if (m_scheduled && now - m_next <= kFramePeriodUs / 2)
    return m_next;
  m_scheduled = false;
  return now;
}

int64_t CFrameSchedule::Wait(int64_t start, int64_t now)
{
  m_next = start + kFramePeriodUs;
  bool overranbefore = m_overran;
  m_overran = now >= m_next;
  if (!m_overran)
  {
    m_scheduled = true;
    return PacingSleepUs(now - start);
  }
  if (overranbefore)
  {
    m_scheduled = false;
    return PacingSleepUs(now - start);
  }
  // A stall: the frame it delayed has just gone out, the next one comes a
  // whole period after it rather than right behind it.
  m_next = now + kFramePeriodUs;
  m_scheduled = true;
  return kFramePeriodUs;
}
