#pragma once
// Splits a fuzzer input into texts at its NUL bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The pieces of the input between its NUL bytes, in order: one more than
// there are NUL bytes (so at least one, which may be empty).
inline std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size)
{
  std::vector<std::string> pieces;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (true)
  {
    size_t nul = input.find('\0', start);
    pieces.push_back(input.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos)
      return pieces;
    start = nul + 1;
  }
}
