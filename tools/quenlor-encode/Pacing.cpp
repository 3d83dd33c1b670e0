#include "tools/quenlor-encode/Pacing.h"

#include <algorithm>
#include <thread>

#include "tools/common/Interruption.h"

namespace QuenlorEncode {
namespace {

using Clock = std::chrono::steady_clock;

// A slot further away than this is waited for as if it were this far: the
// clock counts nanoseconds in 64 bits (292 years), and a frame rate as low
// as --fps 1e-30 would put slot 1 beyond it.
constexpr double kFarthestSlotSeconds = 100.0 * 365.25 * 24 * 3600;
// How long a wait goes before looking for an interruption: a signal does
// not cut a sleep short.
constexpr auto kLongestSleep = std::chrono::milliseconds(100);

}  // namespace

Pacing::Pacing(float framesPerSecond)
    : started_(Clock::now()), secondsPerFrame_(1.0 / static_cast<double>(framesPerSecond)) {}

bool Pacing::WaitForSlot(std::int64_t index) const {
  const double seconds = std::min(secondsPerFrame_ * static_cast<double>(index), kFarthestSlotSeconds);
  const Clock::time_point slot =
      started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    if (QuenlorTools::InterruptionRequested()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= slot) return true;
    std::this_thread::sleep_until(std::min(slot, now + kLongestSleep));
  }
}

}  // namespace QuenlorEncode
