#include "emulation/desktop/RowBands.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace QuenlorEmulation {

void ForEachRowBand(std::uint32_t rows, std::size_t bytes,
                    const std::function<void(std::uint32_t first, std::uint32_t end)>& work) {
  constexpr std::size_t kBytesPerHelper = 2u << 20;
  constexpr std::size_t kMostHelpers = 3;
  const std::size_t helpers =
      std::min({kMostHelpers, bytes / kBytesPerHelper, std::size_t{std::thread::hardware_concurrency()}});
  std::vector<std::thread> threads;
  std::uint32_t done = 0;
  try {
    for (std::size_t k = 1; k <= helpers; ++k) {
      const auto first = static_cast<std::uint32_t>(rows * (k - 1) / (helpers + 1));
      const auto end = static_cast<std::uint32_t>(rows * k / (helpers + 1));
      threads.emplace_back(work, first, end);
      done = end;
    }
  } catch (const std::system_error&) {
    // No thread to spare: this one does the rest.
  }
  work(done, rows);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace QuenlorEmulation
