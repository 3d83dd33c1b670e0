// Frame-sized work is shared with helper threads that several callers use at
// once: every row is done exactly once and the call returns only then.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "emulation/desktop/RowBands.h"

namespace {

constexpr std::size_t kFrameBytes = 8u << 20;  // enough for every helper

TEST(RowBandsTest, EveryRowOnceWhileOtherThreadsShareTheHelpers) {
  constexpr int kCallers = 4;
  constexpr int kCallsEach = 50;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      for (int call = 0; call < kCallsEach; ++call) {
        const auto rows = static_cast<std::uint32_t>(1 + (caller * 37 + call * 11) % 300);
        std::vector<int> visits(rows, 0);  // each row written by one band only
        QuenlorEmulation::ForEachRowBand(rows, kFrameBytes, [&](std::uint32_t first, std::uint32_t end) {
          for (std::uint32_t row = first; row < end; ++row) ++visits[row];
        });
        for (const int count : visits) {
          if (count != 1) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : callers) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RowBandsTest, SmallWorkAndEmptyPicturesStayOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const std::uint32_t rows : {0u, 1u, 1080u}) {
    std::vector<std::thread::id> seen;
    QuenlorEmulation::ForEachRowBand(rows, 4096, [&](std::uint32_t first, std::uint32_t end) {
      EXPECT_EQ(first, 0u);
      EXPECT_EQ(end, rows);
      seen.push_back(std::this_thread::get_id());
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], caller);
  }
}

}  // namespace
