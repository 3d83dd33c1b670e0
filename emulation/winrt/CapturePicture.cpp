#include "emulation/winrt/CapturePicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "emulation/desktop/SyntheticDesktop.h"

namespace QuenlorEmulation {
namespace {

const std::array<std::uint16_t, 256>& LinearHalves() {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> halves{};
    for (int code = 0; code < 256; ++code) halves[code] = FloatToHalf(SrgbToLinear(static_cast<std::uint8_t>(code)));
    return halves;
  }();
  return table;
}

bool MaskBit(const std::vector<std::uint8_t>& mask, std::uint32_t stride, std::uint32_t x, std::uint32_t y) {
  return (mask[y * stride + x / 8] >> (7 - x % 8)) & 1;
}

// One pixel of the pointer over a BGRA pixel: straight alpha for a colour
// pointer; AND then XOR masks for a monochrome one.
void PointerOverBgra(std::uint8_t* pixel, const PointerShape& shape, std::uint32_t x, std::uint32_t y) {
  if (shape.monochrome) {
    const std::uint32_t stride = shape.MaskStride();
    const bool keep = MaskBit(shape.andMask, stride, x, y);
    const bool invert = MaskBit(shape.xorMask, stride, x, y);
    for (int channel = 0; channel < 3; ++channel) {
      std::uint8_t value = keep ? pixel[channel] : 0;
      pixel[channel] = invert ? static_cast<std::uint8_t>(~value) : value;
    }
    return;
  }
  const std::uint32_t argb = shape.colour[y * shape.width + x];
  const std::uint32_t alpha = argb >> 24;
  const std::uint32_t source[3] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF};
  for (int channel = 0; channel < 3; ++channel) {
    pixel[channel] = static_cast<std::uint8_t>((source[channel] * alpha + pixel[channel] * (255 - alpha) + 127) / 255);
  }
}

// The same over linear half floats, the pointer's white at `white`.
void PointerOverHalf(std::uint16_t* pixel, const PointerShape& shape, std::uint32_t x, std::uint32_t y, float white) {
  float rgb[3] = {HalfToFloat(pixel[0]), HalfToFloat(pixel[1]), HalfToFloat(pixel[2])};
  if (shape.monochrome) {
    const std::uint32_t stride = shape.MaskStride();
    const bool keep = MaskBit(shape.andMask, stride, x, y);
    const bool invert = MaskBit(shape.xorMask, stride, x, y);
    for (float& value : rgb) {
      value = keep ? value : 0.0f;
      if (invert) value = white - std::clamp(value, 0.0f, white);
    }
  } else {
    const std::uint32_t argb = shape.colour[y * shape.width + x];
    const float alpha = static_cast<float>(argb >> 24) / 255.0f;
    const std::uint32_t codes[3] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF};  // R, G, B
    for (int channel = 0; channel < 3; ++channel) {
      const float source = SrgbToLinear(static_cast<std::uint8_t>(codes[channel])) * white;
      rgb[channel] = source * alpha + rgb[channel] * (1.0f - alpha);
    }
  }
  for (int channel = 0; channel < 3; ++channel) pixel[channel] = FloatToHalf(rgb[channel]);
}

void ComposePointer(Subresource& target, bool half, std::int32_t width, std::int32_t height,
                    const DesktopCursor& cursor, float white) {
  if (!cursor.visible) return;
  const PointerShape& shape = cursor.shape;
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    const std::int64_t row = static_cast<std::int64_t>(cursor.y) + y;
    if (row < 0 || row >= height) continue;
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      const std::int64_t column = static_cast<std::int64_t>(cursor.x) + x;
      if (column < 0 || column >= width) continue;
      std::uint8_t* pixel = target.Row(static_cast<std::uint32_t>(row)) + column * (half ? 8 : 4);
      if (half) {
        PointerOverHalf(reinterpret_cast<std::uint16_t*>(pixel), shape, x, y, white);
      } else {
        PointerOverBgra(pixel, shape, x, y);
      }
    }
  }
}

}  // namespace

float HalfToFloat(std::uint16_t half) {
  const int sign = half >> 15;
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  }
  return sign != 0 ? -value : value;
}

bool RenderCaptureContent(MonitorDesktop& desktop, Subresource& target, DXGI_FORMAT format,
                          const CaptureContent& content, float sdrWhiteNits, std::uint64_t seen, std::uint64_t& frame) {
  const bool half = format == DXGI_FORMAT_R16G16B16A16_FLOAT;
  const std::uint32_t pixelBytes = half ? 8 : 4;
  const auto bufferWidth = static_cast<std::int32_t>(target.width);
  const auto bufferHeight = static_cast<std::int32_t>(target.height);
  const auto desktopWidth = static_cast<std::int32_t>(desktop.Width());
  const auto desktopHeight = static_cast<std::int32_t>(desktop.Height());
  // What shows: the desktop within the content size within the buffer.
  const std::int32_t columns = std::min({desktopWidth, content.width, bufferWidth});
  const std::int32_t rows = std::min({desktopHeight, content.height, bufferHeight});

  // The desktop is drawn in BGRA unless the monitor composes HDR into a
  // float buffer; straight into the buffer when it fills it exactly, else
  // into scratch memory that is then clipped in.
  const bool hdrComposition = half && content.hdr;
  const bool linearise = half && !content.hdr;
  const bool direct = !linearise && columns == bufferWidth && rows == bufferHeight && desktopWidth == bufferWidth &&
                      desktopHeight == bufferHeight;
  const DesktopPixelFormat drawnFormat = hdrComposition ? DesktopPixelFormat::ScRgb16f : DesktopPixelFormat::Bgra8;
  const std::size_t drawnStride =
      direct ? target.rowPitch : static_cast<std::size_t>(desktopWidth) * PixelBytes(drawnFormat);
  std::vector<std::uint8_t> scratch;
  // Every byte is drawn or cleared: pages shared with a copy need not be copied first.
  std::uint8_t* drawn = target.pages.Overwrite();
  if (!direct) {
    std::memset(drawn, 0, target.Size());
    scratch.resize(drawnStride * static_cast<std::size_t>(desktopHeight));
    drawn = scratch.data();
  }
  if (!desktop.Draw(drawnFormat, drawn, drawnStride, static_cast<std::uint32_t>(desktopWidth),
                    static_cast<std::uint32_t>(desktopHeight), seen, frame)) {
    return false;
  }
  if (linearise) {
    const auto& halves = LinearHalves();
    const std::uint16_t opaque = FloatToHalf(1.0f);
    for (std::int32_t y = 0; y < rows; ++y) {
      const std::uint8_t* source = drawn + static_cast<std::size_t>(y) * drawnStride;
      auto* row = reinterpret_cast<std::uint16_t*>(target.Row(static_cast<std::uint32_t>(y)));
      for (std::int32_t x = 0; x < columns; ++x) {
        row[x * 4 + 0] = halves[source[x * 4 + 2]];
        row[x * 4 + 1] = halves[source[x * 4 + 1]];
        row[x * 4 + 2] = halves[source[x * 4 + 0]];
        row[x * 4 + 3] = opaque;
      }
    }
  } else if (!direct) {
    for (std::int32_t y = 0; y < rows; ++y) {
      std::memcpy(target.Row(static_cast<std::uint32_t>(y)), drawn + static_cast<std::size_t>(y) * drawnStride,
                  static_cast<std::size_t>(columns) * pixelBytes);
    }
  }
  if (content.withPointer) {
    // The pointer where Draw found it, as a compositor composes both at once.
    ComposePointer(target, half, columns, rows, desktop.CursorAsLastPolled(),
                   content.hdr ? sdrWhiteNits / 80.0f : 1.0f);
  }
  return true;
}

}  // namespace QuenlorEmulation
