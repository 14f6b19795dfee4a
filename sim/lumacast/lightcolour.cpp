/*
 * Turns a light's mean colour into the one to show, in place and in doubles: ShapeColour makes the
 * target, SmoothColour moves the kept state towards it, and ChannelToInt rounds only at the end,
 * so that steps smaller than one unit still add up in the state.
 */
#include "sim/lumacast/lightcolour.h"

#include <algorithm>
#include <cmath>

void ShapeColour(const SLightOptions& options, double rgb[3])
{
  double brightest = std::max({rgb[0], rgb[1], rgb[2]});
  // The second test matters at threshold 0, where black passes the first one and would make 255.0
  // / brightest below divide by zero.
  if (brightest < options.threshold || brightest <= 0.0)
  {
    rgb[0] = rgb[1] = rgb[2] = 0.0;
    return;
  }
  if (options.saturation != 1.0)
  {
    double dimmest = std::min({rgb[0], rgb[1], rgb[2]});
    double gain = options.saturation;
    // For 200, 100, 50 at gain 10 the dimmest channel would go negative, so the gain drops to 200
    // / 150 and the result is 200, 66.7, 0.
    if (dimmest < brightest && brightest - (brightest - dimmest) * gain < 0.0)
      gain = brightest / (brightest - dimmest);
    for (int i = 0; i < 3; i++)
      rgb[i] = brightest - (brightest - rgb[i]) * gain;
  }
  if (options.value != 1.0)
  {
    // The saturation step leaves the brightest channel as it was, so brightest still holds here.
    // 170 at value 2 gets gain 1.5 and ends at 255.
    double gain = std::min(options.value, 255.0 / brightest);
    for (int i = 0; i < 3; i++)
      rgb[i] *= gain;
  }
}

void SmoothColour(const SLightOptions& options, const double target[3], double elapsedUs, double state[3])
{
  double change = 0.0;
  for (int i = 0; i < 3; i++)
    change = std::max(change, std::fabs(target[i] - state[i]));
  double step = std::min(1.0, options.speed / 100.0 + options.autospeed / 100.0 * change / 255.0);
  // A step of 0.5 over 200 ms gives 1 - 0.5^2 = 0.75. A full step skips this, because pow(0, 0) is
  // 1 and would turn it into no step at all when no time has passed.
  if (options.interpolation && step < 1.0)
    step = 1.0 - std::pow(1.0 - step, std::max(0.0, elapsedUs) / 100000.0);
  for (int i = 0; i < 3; i++)
    state[i] += (target[i] - state[i]) * step;
}

int ChannelToInt(double channel)
{
  long rounded = std::lround(channel);
  return static_cast<int>(std::clamp(rounded, 0L, 255L));
}
