#include "app/pacing.h"

int PacingSleepUs(int64_t elapsedus)
{
  float shortfall = static_cast<float>(elapsedus) / 1000.0f - 100.0f;
  if (static_cast<int32_t>(shortfall) < 0)
    return static_cast<int>(-(shortfall * 1000.0f));
  return 0;
}
