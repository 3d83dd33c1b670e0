#include "emulation/shaders/PictureCopy.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace QuenlorEmulation {

void CopyPictureRows(std::uint8_t* to, std::size_t toPitch, const std::uint8_t* from, std::size_t fromPitch,
                     std::size_t rowBytes, std::uint32_t rows) {
  auto copy = [=](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t y = first; y < last; ++y) std::memcpy(to + toPitch * y, from + fromPitch * y, rowBytes);
  };
  constexpr std::size_t kBytesPerHelper = 2u << 20;
  constexpr std::size_t kMostHelpers = 3;
  const std::size_t helpers =
      std::min({kMostHelpers, rowBytes * rows / kBytesPerHelper, std::size_t{std::thread::hardware_concurrency()}});
  std::vector<std::thread> threads;
  std::uint32_t done = 0;
  try {
    for (std::size_t k = 1; k <= helpers; ++k) {
      const auto first = static_cast<std::uint32_t>(rows * (k - 1) / (helpers + 1));
      const auto last = static_cast<std::uint32_t>(rows * k / (helpers + 1));
      threads.emplace_back(copy, first, last);
      done = last;
    }
  } catch (const std::system_error&) {
    // No thread to spare: this one copies the rest.
  }
  copy(done, rows);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace QuenlorEmulation
