#include "convert/BgraToNv12.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;
using QuenlorNative::ConvertBgraToNv12;

// The formulas written out plainly, pixel by pixel: the oracle for the
// converter's shaped loops.
Bytes ReferenceNv12(const Bytes& bgra, std::uint32_t width, std::uint32_t height) {
  auto clamp = [](int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); };
  auto at = [&](std::uint32_t x, std::uint32_t y, int channel) { return bgra[(y * width + x) * 4 + channel]; };
  Bytes nv12(width * height * 3 / 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      nv12[y * width + x] = clamp(((47 * at(x, y, 2) + 157 * at(x, y, 1) + 16 * at(x, y, 0) + 128) >> 8) + 16);
    }
  }
  for (std::uint32_t y = 0; y < height; y += 2) {
    for (std::uint32_t x = 0; x < width; x += 2) {
      int average[3];
      for (int channel = 0; channel < 3; ++channel) {
        average[channel] =
            (at(x, y, channel) + at(x + 1, y, channel) + at(x, y + 1, channel) + at(x + 1, y + 1, channel) + 2) / 4;
      }
      const int blue = average[0], green = average[1], red = average[2];
      nv12[width * height + (y / 2) * width + x] = clamp(((112 * blue - 87 * green - 26 * red + 128) >> 8) + 128);
      nv12[width * height + (y / 2) * width + x + 1] = clamp(((112 * red - 102 * green - 10 * blue + 128) >> 8) + 128);
    }
  }
  return nv12;
}

Bytes Solid(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
            std::uint8_t alpha = 255) {
  Bytes bgra(width * height * 4);
  for (std::size_t pixel = 0; pixel < width * height; ++pixel) {
    bgra[pixel * 4] = blue;
    bgra[pixel * 4 + 1] = green;
    bgra[pixel * 4 + 2] = red;
    bgra[pixel * 4 + 3] = alpha;
  }
  return bgra;
}

Bytes Random(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bgra(width * height * 4);
  for (auto& byte : bgra) byte = static_cast<std::uint8_t>(generator());
  return bgra;
}

TEST(BgraToNv12Test, SolidColoursGiveTheirStudioRangeValues) {
  struct Case {
    const char* name;
    std::uint8_t red, green, blue;
    std::uint8_t y, cb, cr;
  };
  const Case cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},     {"white", 255, 255, 255, 235, 127, 128},
      {"red", 255, 0, 0, 63, 102, 240},     {"green", 0, 255, 0, 172, 41, 26},
      {"blue", 0, 0, 255, 32, 240, 118},    {"grey", 128, 128, 128, 126, 128, 128},
  };
  for (const Case& c : cases) {
    for (const std::uint8_t alpha : {0, 255, 77}) {  // alpha never matters
      Bytes nv12;
      const Bytes bgra = Solid(4, 2, c.red, c.green, c.blue, alpha);
      ASSERT_EQ(ConvertBgraToNv12(bgra.data(), 16, 4, 2, nv12), S_OK);
      EXPECT_EQ(nv12, (Bytes{c.y, c.y, c.y, c.y, c.y, c.y, c.y, c.y, c.cb, c.cr, c.cb, c.cr})) << c.name;
    }
  }
}

TEST(BgraToNv12Test, TwoByTwoAveragesRgbWithRoundingBeforeChroma) {
  // Blue sums to 1+2+2+2 = 7: (7 + 2) / 4 = 2, not the truncated 1.
  const Bytes bgra{1, 0, 255, 0, 2, 0, 255, 0, 2, 0, 0, 0, 2, 255, 0, 0};
  Bytes nv12;
  ASSERT_EQ(ConvertBgraToNv12(bgra.data(), 8, 2, 2, nv12), S_OK);
  ASSERT_EQ(nv12.size(), 6u);
  EXPECT_EQ(nv12, ReferenceNv12(bgra, 2, 2));
}

TEST(BgraToNv12Test, RandomImagesMatchTheFormulasAtManySizes) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{2, 2}, {6, 4}, {62, 34}, {640, 360}, {1282, 722}};
  unsigned seed = 1;
  for (const auto& [width, height] : sizes) {
    const Bytes bgra = Random(width, height, seed++);
    Bytes nv12(5, 0xA5);  // sentinel bytes must all be replaced
    ASSERT_EQ(ConvertBgraToNv12(bgra.data(), static_cast<std::int32_t>(width * 4), width, height, nv12), S_OK);
    EXPECT_EQ(nv12, ReferenceNv12(bgra, width, height)) << width << "x" << height;
  }
}

TEST(BgraToNv12Test, PaddedAndBottomUpRowsGiveTheSameBytes) {
  const std::uint32_t width = 34;
  const std::uint32_t height = 6;
  const Bytes tight = Random(width, height, 7);
  Bytes expected;
  ASSERT_EQ(ConvertBgraToNv12(tight.data(), width * 4, width, height, expected), S_OK);

  // Padded rows, with padding that must never be read into the result.
  const std::uint32_t stride = width * 4 + 12;
  Bytes padded(stride * height, 0xEE);
  for (std::uint32_t y = 0; y < height; ++y) std::memcpy(&padded[y * stride], &tight[y * width * 4], width * 4);
  Bytes nv12;
  ASSERT_EQ(ConvertBgraToNv12(padded.data(), static_cast<std::int32_t>(stride), width, height, nv12), S_OK);
  EXPECT_EQ(nv12, expected);

  // Bottom-up storage: the top row is last in memory, the stride negative.
  // The image sits at the end of its allocation so that a read past it is caught.
  auto bottomUp = std::make_unique<std::uint8_t[]>(width * 4 * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(&bottomUp[(height - 1 - y) * width * 4], &tight[y * width * 4], width * 4);
  }
  const std::uint8_t* topRow = &bottomUp[(height - 1) * width * 4];
  ASSERT_EQ(ConvertBgraToNv12(topRow, -static_cast<std::int32_t>(width * 4), width, height, nv12), S_OK);
  EXPECT_EQ(nv12, expected);
}

TEST(BgraToNv12Test, DestinationThatHeldALargerFrameIsShrunk) {
  const Bytes bgra = Random(8, 4, 3);
  Bytes nv12(100000, 0x11);
  ASSERT_EQ(ConvertBgraToNv12(bgra.data(), 32, 8, 4, nv12), S_OK);
  EXPECT_EQ(nv12, ReferenceNv12(bgra, 8, 4));
}

TEST(BgraToNv12Test, InvalidArgumentsLeaveTheDestinationAlone) {
  const Bytes bgra = Random(642, 480, 5);
  struct Case {
    const char* name;
    const std::uint8_t* source;
    std::int32_t stride;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"null source", nullptr, 2568, 642, 480},     {"zero stride", bgra.data(), 0, 642, 480},
      {"zero width", bgra.data(), 2568, 0, 480},     {"zero height", bgra.data(), 2568, 642, 0},
      {"odd width", bgra.data(), 2568, 641, 480},    {"odd height", bgra.data(), 2568, 640, 479},
      {"short stride", bgra.data(), 2567, 642, 480}, {"short negative stride", bgra.data(), -2567, 642, 2},
  };
  for (const Case& c : cases) {
    Bytes nv12{9, 9, 9};
    EXPECT_EQ(ConvertBgraToNv12(c.source, c.stride, c.width, c.height, nv12), E_INVALIDARG) << c.name;
    EXPECT_EQ(nv12, (Bytes{9, 9, 9})) << c.name;
  }
  // The most negative stride is a valid magnitude, not an overflow.
  Bytes nv12;
  EXPECT_EQ(ConvertBgraToNv12(bgra.data(), INT32_MIN, 0, 2, nv12), E_INVALIDARG);
}

TEST(BgraToNv12Test, SizesBeyondThirtyTwoBitsAreRefusedBeforeAnyRead) {
  const std::uint8_t pixel[4] = {};
  Bytes nv12{1};
  // 65536 x 65536 x 1.5 does not fit in 32 bits; the source is never touched.
  EXPECT_EQ(ConvertBgraToNv12(pixel, INT32_MIN, 65536, 65536, nv12), E_OUTOFMEMORY);
  EXPECT_EQ(nv12, Bytes{1});
}

}  // namespace
