// Frame slots at the frame rate, counted from the start of a run: what a
// paced run (--realtime, --capture) waits for before each frame.
#pragma once

#include <chrono>
#include <cstdint>

namespace QuenlorEncode {

class Pacing {
 public:
  explicit Pacing(float framesPerSecond);
  // Waits until slot `index` begins; false when an interruption came first.
  bool WaitForSlot(std::int64_t index) const;

 private:
  std::chrono::steady_clock::time_point started_;
  double secondsPerFrame_;
};

}  // namespace QuenlorEncode
