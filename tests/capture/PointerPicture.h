// The expected picture of a captured desktop with a colour pointer on it:
// the pointer's opaque pixels replace the desktop's, its clear ones leave
// them, and what falls outside the picture is cut off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulation/machine/MonitorStates.h"

namespace QuenlorTest {

// `pixels`: a tightly packed BGRA picture `width` x `height`; (left, top):
// where the pointer's top-left corner falls.
inline std::vector<std::uint8_t> WithPointer(std::vector<std::uint8_t> pixels, std::uint32_t width,
                                             std::uint32_t height, const QuenlorEmulation::PointerShape& shape,
                                             int left, int top) {
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      const std::uint32_t argb = shape.colour[y * shape.width + x];
      const std::int64_t px = left + static_cast<std::int64_t>(x);
      const std::int64_t py = top + static_cast<std::int64_t>(y);
      if ((argb >> 24) == 0 || px < 0 || py < 0 || px >= width || py >= height) continue;
      std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)) * 4];
      pixel[0] = static_cast<std::uint8_t>(argb);
      pixel[1] = static_cast<std::uint8_t>(argb >> 8);
      pixel[2] = static_cast<std::uint8_t>(argb >> 16);
    }
  }
  return pixels;
}

}  // namespace QuenlorTest
