#include "emulation/machine/ManualClock.h"

namespace QuenlorEmulation {

std::uint64_t ManualClock::NowMilliseconds() const {
  if (manual_) return *manual_;
  const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count());
}

void ManualClock::Advance(std::uint64_t milliseconds) { manual_ = NowMilliseconds() + milliseconds; }

}  // namespace QuenlorEmulation
