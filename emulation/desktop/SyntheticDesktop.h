// The synthetic desktop: a deterministic, animated, desktop-like picture (a
// wallpaper with a gradient, a taskbar, and a window of text-like lines that
// scrolls while the window moves). Frame n is always the same picture. The
// virtual monitors show it, and the tools, tests and benchmarks feed it to
// the encoder as host bitmaps, on Windows too: it is plain C++ with no
// platform in it, a library of its own.
#pragma once

#include <cstdint>

namespace QuenlorEmulation {

// B, G, R, A with alpha 255, `width` x `height`, rows `stride` bytes apart.
void RenderDesktopBgra(std::uint8_t* pixels, int width, int height, int stride, std::uint64_t frame);
// scRGB in R16G16B16A16_FLOAT (linear, 1.0 = 80 nits): the same picture at
// the monitor's SDR white, with a highlight above it (1000 nits) and a
// wide-gamut patch with negative channels in the top-left corner.
void RenderDesktopScRgb(std::uint8_t* pixels, int width, int height, int stride, std::uint64_t frame,
                        float sdrWhiteNits);
// IEEE half-precision bits of `value` (round to nearest, overflow to infinity).
std::uint16_t FloatToHalf(float value);
// The linear value of an sRGB code, 0 to 1.
float SrgbToLinear(std::uint8_t code);

}  // namespace QuenlorEmulation
