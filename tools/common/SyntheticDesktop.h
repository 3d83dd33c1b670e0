// A deterministic, animated, desktop-like picture: a flat wallpaper with a
// gradient, a taskbar, and a window of text-like lines that scrolls while the
// window moves. Frame n is always the same image.
#pragma once

#include <cstdint>

namespace QuenlorTools {

// Fills a B, G, R, A image of `width` x `height` whose rows are `stride` bytes apart.
void RenderSyntheticDesktop(std::uint8_t* pixels, int width, int height, int stride, int frame);

}  // namespace QuenlorTools
