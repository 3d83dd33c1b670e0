#include "tools/common/SyntheticDesktop.h"

#include <algorithm>

namespace QuenlorTools {
namespace {

struct Colour {
  std::uint8_t blue, green, red;
};

void Fill(std::uint8_t* pixels, int stride, int left, int top, int right, int bottom, Colour colour) {
  for (int y = top; y < bottom; ++y) {
    std::uint8_t* pixel = pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(left) * 4;
    for (int x = left; x < right; ++x, pixel += 4) {
      pixel[0] = colour.blue;
      pixel[1] = colour.green;
      pixel[2] = colour.red;
      pixel[3] = 255;
    }
  }
}

// A pseudo-random but fixed pattern deciding where "letters" are.
bool GlyphCell(int line, int column) {
  const unsigned hash = static_cast<unsigned>(line * 7919 + column * 104729) * 2654435761u;
  return (hash >> 28) != 0 && (column % 9) != 8;  // gaps between "words"
}

}  // namespace

void RenderSyntheticDesktop(std::uint8_t* pixels, int width, int height, int stride, int frame) {
  // Wallpaper: a soft vertical gradient.
  for (int y = 0; y < height; ++y) {
    const auto shade = static_cast<std::uint8_t>(60 + 80 * y / std::max(1, height));
    Fill(pixels, stride, 0, y, width, y + 1, Colour{static_cast<std::uint8_t>(shade + 40), shade, 30});
  }
  const int taskbar = std::max(2, height / 24);
  Fill(pixels, stride, 0, height - taskbar, width, height, Colour{40, 36, 32});

  // A window travelling slowly across the screen.
  const int windowWidth = width * 3 / 5;
  const int windowHeight = height * 3 / 5;
  const int travel = std::max(1, width - windowWidth);
  const int phase = (frame * 2) % (2 * travel);
  const int left = phase < travel ? phase : 2 * travel - phase;
  const int top = std::max(0, height / 8 + (frame % 40) / 8);
  const int right = std::min(width, left + windowWidth);
  const int bottom = std::min(height - taskbar, top + windowHeight);
  if (right <= left || bottom <= top) return;
  Fill(pixels, stride, left, top, right, bottom, Colour{245, 245, 245});
  const int titleBar = std::min(bottom - top, std::max(2, height / 30));
  Fill(pixels, stride, left, top, right, top + titleBar, Colour{150, 90, 40});

  // Text lines scrolling up inside the window.
  constexpr int kCell = 6;
  constexpr int kLine = 12;
  const int scroll = frame * 2;
  for (int y = top + titleBar + 4; y < bottom - 4; ++y) {
    const int textY = y - (top + titleBar + 4) + scroll;
    const int line = textY / kLine;
    const int inLine = textY % kLine;
    if (inLine < 2 || inLine > 9) continue;
    std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = left + 6; x < right - 6; ++x) {
      const int column = (x - left - 6) / kCell;
      const int inCell = (x - left - 6) % kCell;
      if (inCell == 5 || !GlyphCell(line, column)) continue;
      // Letter strokes: a few lit pixels per cell, as text has.
      if (((inCell + inLine + line) % 3) == 0) continue;
      std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(x) * 4;
      pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(line % 5 == 0 ? 200 : 20);
      if (line % 5 == 0) pixel[0] = 40;  // an occasional coloured heading
    }
  }
}

}  // namespace QuenlorTools
