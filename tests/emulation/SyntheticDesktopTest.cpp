// The synthetic desktop draws inside the picture it is given at any size, and
// its HDR picture is its SDR picture in linear light at the monitor's white.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/winrt/CapturePicture.h"

namespace {

constexpr std::uint8_t kGuard = 0xA5;
constexpr int kPadding = 16;  // bytes past each row that are not the picture's

TEST(SyntheticDesktopTest, DrawsOnlyInsideTinyAndNarrowPictures) {
  const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 40}, {40, 3}};
  for (const auto& size : sizes) {
    const int width = size[0];
    const int height = size[1];
    for (const int bytesPerPixel : {4, 8}) {
      const int stride = width * bytesPerPixel + kPadding;
      // A guard row above and below the picture as well.
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stride) * (height + 2), kGuard);
      std::uint8_t* picture = buffer.data() + stride;
      if (bytesPerPixel == 4) {
        QuenlorEmulation::RenderDesktopBgra(picture, width, height, stride, 3);
      } else {
        QuenlorEmulation::RenderDesktopScRgb(picture, width, height, stride, 3, 240.0f);
      }
      for (int row = 0; row < height + 2; ++row) {
        const bool inPicture = row >= 1 && row <= height;
        const int first = inPicture ? width * bytesPerPixel : 0;
        for (int byte = first; byte < stride; ++byte) {
          ASSERT_EQ(buffer[static_cast<std::size_t>(row) * stride + byte], kGuard)
              << width << "x" << height << ", " << bytesPerPixel << " bytes a pixel: row " << row - 1 << " byte "
              << byte;
        }
      }
    }
  }
}

TEST(SyntheticDesktopTest, TheHdrPictureIsTheSdrPictureInLinearLight) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  constexpr float kWhiteNits = 240.0f;
  std::vector<std::uint8_t> sdr(static_cast<std::size_t>(kWidth) * kHeight * 4);
  std::vector<std::uint8_t> hdr(static_cast<std::size_t>(kWidth) * kHeight * 8);
  QuenlorEmulation::RenderDesktopBgra(sdr.data(), kWidth, kHeight, kWidth * 4, 41);
  QuenlorEmulation::RenderDesktopScRgb(hdr.data(), kWidth, kHeight, kWidth * 8, 41, kWhiteNits);
  const int patch = kHeight / 16;  // the highlight and the wide-gamut patch
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (y < patch && x < 2 * patch) continue;
      const std::size_t pixel = static_cast<std::size_t>(y) * kWidth + x;
      std::uint16_t halves[4];
      std::memcpy(halves, hdr.data() + pixel * 8, sizeof halves);
      for (int channel = 0; channel < 3; ++channel) {
        const float expected = QuenlorEmulation::SrgbToLinear(sdr[pixel * 4 + 2 - channel]) * kWhiteNits / 80.0f;
        ASSERT_NEAR(QuenlorEmulation::HalfToFloat(halves[channel]), expected, expected / 1024.0f + 1e-6f)
            << "pixel " << x << "," << y << " channel " << channel;
      }
      ASSERT_EQ(QuenlorEmulation::HalfToFloat(halves[3]), 1.0f);
    }
  }
  std::uint16_t highlight = 0;
  std::memcpy(&highlight, hdr.data(), sizeof highlight);
  EXPECT_EQ(QuenlorEmulation::HalfToFloat(highlight), 12.5f);
}

}  // namespace
