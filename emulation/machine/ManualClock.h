// The machine's millisecond tick count: real time until a test takes it over,
// then it moves only when the test says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace QuenlorEmulation {

class ManualClock {
 public:
  std::uint64_t NowMilliseconds() const;
  void Set(std::uint64_t milliseconds) { manual_ = milliseconds; }
  // Takes the clock over at its current reading if it still runs in real time.
  void Advance(std::uint64_t milliseconds);
  void UseRealTime() { manual_.reset(); }
  bool IsManual() const { return manual_.has_value(); }

 private:
  std::optional<std::uint64_t> manual_;
};

}  // namespace QuenlorEmulation
