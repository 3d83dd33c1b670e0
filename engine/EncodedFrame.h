// One encoded access unit as the engine hands it to the facade.
#pragma once

#include <cstdint>
#include <vector>

namespace QuenlorNative {

enum class EncodedFrameKind : std::int32_t {
  None = 0,       // never produced by the output path
  Idr = 1,        // holds an IDR slice
  Intra = 2,      // marked as a clean point without an IDR slice
  Predicted = 3,  // everything else
};

// A time or duration the encoder's output sample did not carry.
inline constexpr std::int64_t kNoSampleTime = -1;

struct EncodedFrame {
  std::vector<std::uint8_t> data;  // canonical Annex B, 4-byte start codes
  EncodedFrameKind kind = EncodedFrameKind::None;
  std::int64_t time = kNoSampleTime;      // 100 ns units, from the output sample
  std::int64_t duration = kNoSampleTime;  // 100 ns units, from the output sample
  bool redelivered = false;               // the unchanged picture of a still desktop, sent again
};

}  // namespace QuenlorNative
