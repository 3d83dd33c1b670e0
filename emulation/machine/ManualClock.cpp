#include "emulation/machine/ManualClock.h"

namespace QuenlorEmulation {

std::uint64_t ManualClock::NowLocked() const {
  if (manual_) return *manual_;
  const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count());
}

std::uint64_t ManualClock::NowMilliseconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return NowLocked();
}

void ManualClock::Set(std::uint64_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  manual_ = milliseconds;
}

void ManualClock::Advance(std::uint64_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  manual_ = NowLocked() + milliseconds;
}

void ManualClock::UseRealTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  manual_.reset();
}

bool ManualClock::IsManual() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return manual_.has_value();
}

void ManualClock::SetWaitsRunOut(bool waitsRunOut) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitsRunOut_ = waitsRunOut;
}

bool ManualClock::WaitsRunOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return manual_ && waitsRunOut_;
}

}  // namespace QuenlorEmulation
