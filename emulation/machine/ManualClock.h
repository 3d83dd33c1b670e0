// The machine's millisecond tick count: real time until a test takes it over,
// then it moves only when the test says so. The emulated platform's timed
// waits follow it, as Windows' timeouts follow the system's clock: under a
// test's clock a wait runs out only when the clock is moved past its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace QuenlorEmulation {

// Read from the encoders' worker threads while a test moves it: guarded.
class ManualClock {
 public:
  std::uint64_t NowMilliseconds() const;
  void Set(std::uint64_t milliseconds);
  // Takes the clock over at its current reading if it still runs in real time.
  void Advance(std::uint64_t milliseconds);
  void UseRealTime();
  bool IsManual() const;
  // While on, a timed wait under the manual clock runs out at once, taking
  // no time (as the encoders' work takes none under it), once no posted
  // callback is on its way, although an encoder job is underway: for a test
  // that holds the encoder's worker, which can then raise no event.
  void SetWaitsRunOut(bool waitsRunOut);
  bool WaitsRunOut() const;

 private:
  std::uint64_t NowLocked() const;

  mutable std::mutex mutex_;
  std::optional<std::uint64_t> manual_;
  bool waitsRunOut_ = false;
};

}  // namespace QuenlorEmulation
