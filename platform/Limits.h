// Limits and constants that more than one part of the system keeps to,
// each named once.
#pragma once

#include <cstdint>

namespace QuenlorNative {

// The largest buffer the system makes or accepts: an input or output frame,
// an encoder stream's own buffer size.
inline constexpr std::uint32_t kLargestBufferBytes = 64u * 1024 * 1024;
// The largest frame area: its NV12 picture (1.5 bytes a pixel) stays below
// the largest buffer.
inline constexpr std::uint64_t kLargestFramePixels = std::uint64_t{kLargestBufferBytes} * 2 / 3;

// A still desktop is delivered again once this long has passed without a
// change, so that a stream of an idle screen keeps moving.
inline constexpr std::uint64_t kRedeliveryPeriodMs = 1000;
// A capture backend reads its monitor's colour state (HDR, SDR white, peak)
// again at most this often: a user's change shows within this time.
inline constexpr std::uint64_t kColorStateRereadPeriodMs = 1000;

// The rate-control mode of an encoder that has taken none.
inline constexpr std::uint32_t kNoRateControlMode = 0xFFFFFFFF;

}  // namespace QuenlorNative
