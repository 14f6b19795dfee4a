#pragma once
// CRecorder: appends one line per change of what the lights show.
//
// Line format (one line, single spaces):
//   t=<CLOCK_MONOTONIC microseconds> client=<id|-> priority=<0-254|-> <name>=<r>,<g>,<b> ...
// with every light in config order. Each line is flushed as it is written.

#include "sim/lightproto/lightset.h"
#include "sim/lumacastd/lightstate.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CRecorder
{
public:
  CRecorder() = default;
  ~CRecorder();
  CRecorder(const CRecorder&) = delete;
  CRecorder& operator=(const CRecorder&) = delete;

  // Opens path for appending. Returns false with error set when it cannot.
  bool Open(const std::string& path, std::string& error);

  // Writes one record stamped nowUs; does nothing when not open.
  void Write(int64_t nowUs, const SLightState& state, const std::vector<SLight>& lights);

  void Close();

private:
  FILE* m_file = nullptr;
};
