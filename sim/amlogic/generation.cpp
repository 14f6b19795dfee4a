#include "sim/amlogic/generation.h"

namespace amlsim
{

CGeneration GenerationOf(EGeneration generation)
{
  CGeneration g;
  g.m_real = generation != EGeneration::Plain;
  g.m_maxwidth = 3840;
  g.m_maxheight = 2160;
  switch (generation)
  {
    case EGeneration::Plain:
      break;
    case EGeneration::Kernel314:
      g.m_widestatus = true;
      g.m_maxwidth = 1920;
      g.m_maxheight = 1080;
      g.m_waitsforframe = true;
      g.m_retryus = 100000;  // msleep(100)
      g.m_waitsforblit = true;
      break;
    case EGeneration::Vendor49:
      g.m_waitsforframe = true;
      g.m_retryus = 1000;  // usleep_range(500, 1000)
      break;
    case EGeneration::CoreElec49:
    case EGeneration::CoreElec515:
      g.m_cma = true;
      break;
    case EGeneration::None:
      g.m_capture = false;
      break;
  }
  return g;
}

int ClampedSize(int requested, int source, int maximum)
{
  int size = requested <= 0 ? source : requested;
  return size > maximum ? maximum : size;
}

}  // namespace amlsim
