#pragma once
// SLightState: what the lights show at one moment.

#include <vector>

struct SLightState
{
  int client = -1;           // id of the client shown, -1 for none
  int priority = -1;         // its priority, -1 for none
  std::vector<int> colours;  // red, green, blue per light, in light order

  bool operator==(const SLightState& other) const
  {
    return client == other.client && priority == other.priority && colours == other.colours;
  }
  bool operator!=(const SLightState& other) const { return !(*this == other); }
};
