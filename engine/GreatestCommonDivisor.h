// Euclid's algorithm, for reducing the frame rate to a ratio.
#pragma once

#include <cstdint>

namespace QuenlorNative::Internal {

// 1 when both inputs are 0.
constexpr std::uint32_t GreatestCommonDivisor(std::uint32_t first, std::uint32_t second) {
  while (second != 0) {
    const std::uint32_t remainder = first % second;
    first = second;
    second = remainder;
  }
  return first == 0 ? 1 : first;
}

}  // namespace QuenlorNative::Internal
