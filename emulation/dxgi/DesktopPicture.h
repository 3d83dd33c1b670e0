// The synthetic desktop behind a virtual monitor: frame n is always the same
// picture. SDR as B8G8R8A8; HDR as scRGB in R16G16B16A16_FLOAT (linear,
// 1.0 = 80 nits), with SDR content at the monitor's SDR white, highlights
// above it and a wide-gamut patch with a negative channel.
#pragma once

#include <cstdint>

namespace QuenlorEmulation {

void RenderDesktopBgra(std::uint8_t* pixels, int width, int height, int stride, std::uint64_t frame);
void RenderDesktopScRgb(std::uint8_t* pixels, int width, int height, int stride, std::uint64_t frame,
                        float sdrWhiteNits);
// IEEE half-precision bits of `value` (round to nearest, overflow to infinity).
std::uint16_t FloatToHalf(float value);

}  // namespace QuenlorEmulation
