// Splitting a buffer at start codes, as a decoder reads it, for the fuzz invariants.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace QuenlorFuzz {

struct Unit {
  std::size_t startCodeLength;
  std::vector<std::uint8_t> bytes;
};

// Every unit after a start code (3 or 4 bytes, or only 4 when `fourByteOnly`,
// the framing of the canonical form); bytes before the first code are
// returned as a unit with start-code length 0.
inline std::vector<Unit> SplitAtStartCodes(const std::vector<std::uint8_t>& data, bool fourByteOnly = false) {
  std::vector<Unit> units;
  Unit current{0, {}};
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t length = 0;
    if (!fourByteOnly && at + 3 <= data.size() && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
      length = 3;
    } else if (at + 4 <= data.size() && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 && data[at + 3] == 1) {
      length = 4;
    }
    if (length == 0) {
      current.bytes.push_back(data[at++]);
      continue;
    }
    if (current.startCodeLength != 0 || !current.bytes.empty()) units.push_back(current);
    current = Unit{length, {}};
    at += length;
  }
  if (current.startCodeLength != 0 || !current.bytes.empty()) units.push_back(current);
  return units;
}

inline void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace QuenlorFuzz
