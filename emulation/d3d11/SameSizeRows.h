// The video processor's common case, a BGRA picture converted to NV12 at its
// own size, two rows at a time. The maths is the general path's with the
// sample scaling folded into the offsets, so every result is the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QuenlorEmulation {

struct SameSizeConversion {
  // Weights of red, green and blue with 14 fractional bits.
  std::int32_t luma[3];
  std::int32_t chromaBlue[3];  // Cb
  std::int32_t chromaRed[3];   // Cr
  // Added to a weighted byte sum before its 14-bit shift (luma) or to a
  // weighted sum of a 2x2 block's four bytes before its 16-bit shift (chroma).
  std::int32_t lumaOffset;
  std::int32_t chromaOffset;
};

// `width` is even; `chroma` receives width / 2 Cb, Cr pairs.
void ConvertSameSizeRowPair(const SameSizeConversion& conversion, const std::uint8_t* top, const std::uint8_t* bottom,
                            std::uint8_t* lumaTop, std::uint8_t* lumaBottom, std::uint8_t* chroma, std::size_t width);

}  // namespace QuenlorEmulation
