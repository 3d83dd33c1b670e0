// The counters a host charts, since the last Setup: they go on across a
// switch of encoder, unlike the diagnostic line's per-stream counters.
#pragma once

#include <cstdint>

namespace QuenlorNative {

struct StreamStatistics {
  std::uint64_t calls = 0;  // Encode and EncodeCapturedFrame calls that reached an encoder
  std::uint64_t idrFrames = 0;
  std::uint64_t intraFrames = 0;
  std::uint64_t predictedFrames = 0;
  std::uint64_t bytes = 0;
  std::uint64_t droppedFrames = 0;      // pictures the encoder was not ready to take
  std::uint64_t redeliveredFrames = 0;  // a still desktop's picture sent again
  std::uint64_t gpuConversions = 0;
  std::uint64_t cpuConversions = 0;
  std::uint64_t recoveries = 0;  // switches to another encoder after a hardware failure
  std::uint64_t capturePolls = 0;
  std::uint64_t captureFrames = 0;
  std::uint64_t captureEmpty = 0;
};

}  // namespace QuenlorNative
