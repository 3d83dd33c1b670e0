#include "emulation/desktop/SyntheticDesktop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "emulation/desktop/RowBands.h"

namespace QuenlorEmulation {
namespace {

struct Colour {
  std::uint8_t blue, green, red;
};

// Fills a rectangle with one pixel value of either format.
template <typename Pixel>
void Fill(std::uint8_t* pixels, int stride, int left, int top, int right, int bottom, Pixel pixel) {
  if (right <= left || bottom <= top) return;
  const std::size_t rowBytes = static_cast<std::size_t>(right - left) * sizeof(Pixel);
  std::uint8_t* first =
      pixels + static_cast<std::ptrdiff_t>(top) * stride + static_cast<std::ptrdiff_t>(left) * sizeof(Pixel);
  for (std::size_t offset = 0; offset < rowBytes; offset += sizeof(Pixel)) {
    std::memcpy(first + offset, &pixel, sizeof(Pixel));
  }
  // Every further row of the rectangle is the first one again.
  for (int y = top + 1; y < bottom; ++y) {
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(left) * sizeof(Pixel),
                first, rowBytes);
  }
}

// A pseudo-random but fixed pattern deciding where "letters" are.
bool GlyphCell(int line, int column) {
  const unsigned hash = static_cast<unsigned>(line * 7919 + column * 104729) * 2654435761u;
  return (hash >> 28) != 0 && (column % 9) != 8;  // gaps between "words"
}

struct Window {
  int left, top, right, bottom, titleBar;
};

Window WindowAt(int width, int height, int frame) {
  const int taskbar = std::max(2, height / 24);
  const int windowWidth = width * 3 / 5;
  const int windowHeight = height * 3 / 5;
  const int travel = std::max(1, width - windowWidth);
  const int phase = (frame * 2) % (2 * travel);
  const int left = phase < travel ? phase : 2 * travel - phase;
  const int top = std::max(0, height / 8 + (frame % 40) / 8);
  const int right = std::min(width, left + windowWidth);
  const int bottom = std::min(height - taskbar, top + windowHeight);
  return Window{left, top, right, bottom, std::min(std::max(0, bottom - top), std::max(2, height / 30))};
}

// Rows `first` to `end` (exclusive) of the desktop, drawn straight in the
// target format: `pixelOf` turns a colour into the pixel stored. Each pixel is
// written once, apart from the letters on the window.
template <typename Pixel, typename PixelOf>
void Render(std::uint8_t* pixels, int width, int height, int stride, std::uint64_t frameNumber, int first, int end,
            PixelOf pixelOf) {
  const auto fill = [&](int left, int top, int right, int bottom, Pixel pixel) {
    Fill<Pixel>(pixels, stride, left, std::max(top, first), right, std::min(bottom, end), pixel);
  };
  const int frame = static_cast<int>(frameNumber % 1000000);
  const int taskbarTop = std::max(0, height - std::max(2, height / 24));
  const Window window = WindowAt(width, height, frame);
  const bool hasWindow = window.right > window.left && window.bottom > window.top;
  for (int y = first; y < std::min(end, taskbarTop); ++y) {
    const auto shade = static_cast<std::uint8_t>(60 + 80 * y / std::max(1, height));
    const Pixel wallpaper = pixelOf(Colour{static_cast<std::uint8_t>(shade + 40), shade, 30});
    if (hasWindow && y >= window.top && y < window.bottom) {
      fill(0, y, window.left, y + 1, wallpaper);
      fill(window.right, y, width, y + 1, wallpaper);
    } else {
      fill(0, y, width, y + 1, wallpaper);
    }
  }
  fill(0, taskbarTop, width, height, pixelOf(Colour{40, 36, 32}));
  if (!hasWindow) return;
  const int titleBottom = window.top + window.titleBar;
  fill(window.left, window.top, window.right, titleBottom, pixelOf(Colour{150, 90, 40}));
  fill(window.left, titleBottom, window.right, window.bottom, pixelOf(Colour{245, 245, 245}));
  constexpr int kCell = 6;
  constexpr int kLine = 12;
  const int scroll = frame * 2;
  const int textTop = titleBottom + 4;
  for (int y = std::max(textTop, first); y < std::min(window.bottom - 4, end); ++y) {
    const int textY = y - textTop + scroll;
    const int line = textY / kLine;
    const int inLine = textY % kLine;
    if (inLine < 2 || inLine > 9) continue;
    std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    const auto ink = static_cast<std::uint8_t>(line % 5 == 0 ? 200 : 20);
    const auto inkBlue = static_cast<std::uint8_t>(line % 5 == 0 ? 40 : ink);
    const Pixel inkPixel = pixelOf(Colour{inkBlue, ink, ink});
    // A cell at a time: whether it holds a letter is one hash, not one per pixel.
    const int textLeft = window.left + 6;
    const int textRight = window.right - 6;
    for (int cellX = textLeft, column = 0; cellX < textRight; cellX += kCell, ++column) {
      if (!GlyphCell(line, column)) continue;
      for (int inCell = 0; inCell < 5 && cellX + inCell < textRight; ++inCell) {
        if (((inCell + inLine + line) % 3) == 0) continue;
        std::memcpy(row + static_cast<std::ptrdiff_t>(cellX + inCell) * sizeof(Pixel), &inkPixel, sizeof(Pixel));
      }
    }
  }
}

// The whole desktop, in bands of rows on a few threads.
template <typename Pixel, typename PixelOf>
void RenderInBands(std::uint8_t* pixels, int width, int height, int stride, std::uint64_t frameNumber,
                   PixelOf pixelOf) {
  const auto rows = static_cast<std::uint32_t>(std::max(0, height));
  const std::size_t bytes = static_cast<std::size_t>(std::max(0, width)) * rows * sizeof(Pixel);
  ForEachRowBand(rows, bytes, [&](std::uint32_t first, std::uint32_t end) {
    Render<Pixel>(pixels, width, height, stride, frameNumber, static_cast<int>(first), static_cast<int>(end), pixelOf);
  });
}

}  // namespace

float SrgbToLinear(std::uint8_t code) {
  const float c = static_cast<float>(code) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

void RenderDesktopBgra(std::uint8_t* pixels, int width, int height, int stride, std::uint64_t frameNumber) {
  const auto pixelOf = [](Colour colour) {
    const std::uint8_t bytes[4] = {colour.blue, colour.green, colour.red, 255};
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, bytes, sizeof pixel);
    return pixel;
  };
  RenderInBands<std::uint32_t>(pixels, width, height, stride, frameNumber, pixelOf);
}

void RenderDesktopScRgb(std::uint8_t* pixels, int width, int height, int stride, std::uint64_t frameNumber,
                        float sdrWhiteNits) {
  const float white = sdrWhiteNits / 80.0f;
  // Each code's half once, rather than a power and a rounding per channel of
  // every pixel: the monitor's compositor must not be what a benchmark of
  // HDR capture measures.
  std::array<std::uint16_t, 256> halfOfCode{};
  for (int code = 0; code < 256; ++code) {
    halfOfCode[static_cast<std::size_t>(code)] = FloatToHalf(SrgbToLinear(static_cast<std::uint8_t>(code)) * white);
  }
  const std::uint16_t opaque = FloatToHalf(1.0f);
  // The SDR picture composed at SDR white, drawn in halves directly.
  const auto pixelOf = [&](Colour colour) {
    const std::uint16_t halves[4] = {halfOfCode[colour.red], halfOfCode[colour.green], halfOfCode[colour.blue], opaque};
    std::uint64_t pixel = 0;
    std::memcpy(&pixel, halves, sizeof pixel);
    return pixel;
  };
  RenderInBands<std::uint64_t>(pixels, width, height, stride, frameNumber, pixelOf);
  // HDR content: a bright highlight (12.5 = 1000 nits) in the top-left
  // corner and a saturated wide-gamut green beside it (negative red and blue).
  const int patch = std::max(1, std::min(width, height) / 16);
  for (int y = 0; y < std::min(height, patch); ++y) {
    auto* out = reinterpret_cast<std::uint16_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < std::min(width, 2 * patch); ++x) {
      const bool highlight = x < patch;
      const float rgb[3] = {highlight ? 12.5f : -0.3f, highlight ? 12.5f : 1.4f, highlight ? 12.5f : -0.1f};
      for (int channel = 0; channel < 3; ++channel) out[x * 4 + channel] = FloatToHalf(rgb[channel]);
    }
  }
}

std::uint16_t FloatToHalf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude >= 0x7F800000u)
    return static_cast<std::uint16_t>(sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u : 0));
  if (magnitude >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // above 65504 after rounding
  if (magnitude < 0x38800000u) {                                                    // subnormal half
    const float scaled = std::fabs(value) * 16777216.0f;                            // 2^24
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::lround(scaled)));
  }
  const std::uint32_t rounded = magnitude + 0x00000FFFu + ((magnitude >> 13) & 1u);
  return static_cast<std::uint16_t>(sign | ((rounded - 0x38000000u) >> 13));
}

}  // namespace QuenlorEmulation
