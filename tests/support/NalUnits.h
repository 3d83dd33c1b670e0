// The NAL units of a canonical Annex B buffer (4-byte start codes only), as
// tests and seed tools read them.
#pragma once

#include <cstdint>
#include <vector>

namespace QuenlorTest {

// Each unit without its start code, in order.
inline std::vector<std::vector<std::uint8_t>> CanonicalUnits(const std::vector<std::uint8_t>& canonical) {
  auto startsCode = [&](std::size_t at) {
    return canonical[at] == 0 && canonical[at + 1] == 0 && canonical[at + 2] == 0 && canonical[at + 3] == 1;
  };
  std::vector<std::vector<std::uint8_t>> units;
  std::size_t at = 0;
  while (at + 4 <= canonical.size()) {
    std::size_t next = at + 4;
    while (next + 3 < canonical.size() && !startsCode(next)) ++next;
    if (next + 3 >= canonical.size()) next = canonical.size();
    units.emplace_back(canonical.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       canonical.begin() + static_cast<std::ptrdiff_t>(next));
    at = next;
  }
  return units;
}

// The nal_unit_type of each unit.
inline std::vector<int> CanonicalUnitTypes(const std::vector<std::uint8_t>& canonical) {
  std::vector<int> types;
  for (const auto& unit : CanonicalUnits(canonical)) types.push_back(unit.empty() ? -1 : unit[0] & 0x1F);
  return types;
}

}  // namespace QuenlorTest
