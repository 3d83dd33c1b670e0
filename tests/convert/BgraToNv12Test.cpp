#include "convert/BgraToNv12.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace QuenlorNative::Internal {
inline void PrintTo(CpuPath path, std::ostream* out) { *out << CpuPathName(path); }
}  // namespace QuenlorNative::Internal

namespace {

using Bytes = std::vector<std::uint8_t>;
using QuenlorNative::ConvertBgraToNv12;
using QuenlorNative::Internal::CpuCanRun;
using QuenlorNative::Internal::CpuPath;
using QuenlorNative::Internal::CpuPathName;

// The formulas written out plainly, pixel by pixel: the oracle for the
// converter's shaped loops.
std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }
std::uint8_t Luma(int red, int green, int blue) {
  return Clamp(((47 * red + 157 * green + 16 * blue + 128) >> 8) + 16);
}
std::uint8_t ChromaBlue(int red, int green, int blue) {
  return Clamp(((112 * blue - 87 * green - 26 * red + 128) >> 8) + 128);
}
std::uint8_t ChromaRed(int red, int green, int blue) {
  return Clamp(((112 * red - 102 * green - 10 * blue + 128) >> 8) + 128);
}

Bytes ReferenceNv12(const Bytes& bgra, std::uint32_t width, std::uint32_t height) {
  auto at = [&](std::uint32_t x, std::uint32_t y, int channel) { return bgra[(y * width + x) * 4 + channel]; };
  Bytes nv12(width * height * 3 / 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      nv12[y * width + x] = Luma(at(x, y, 2), at(x, y, 1), at(x, y, 0));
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
      nv12[width * height + (y / 2) * width + x] = ChromaBlue(red, green, blue);
      nv12[width * height + (y / 2) * width + x + 1] = ChromaRed(red, green, blue);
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

// Rows far apart in memory without the memory: the whole span is reserved
// inaccessible, and only the pages under each row are made readable and
// filled. Reading anywhere else faults.
class SparseImage {
 public:
  SparseImage(std::int32_t stride, std::uint32_t height, std::size_t rowBytes) : stride_(stride) {
    const std::uint64_t span = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(stride))) * (height - 1);
    // Guards of 2 GiB either side catch a row offset that wrapped in 32 bits.
    const std::uint64_t guard = 1ull << 31;
    size_ = static_cast<std::size_t>(guard + span + rowBytes + guard);
#if defined(_WIN32)
    void* base = VirtualAlloc(nullptr, size_, MEM_RESERVE, PAGE_NOACCESS);
#else
    void* base = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) base = nullptr;
#endif
    base_ = static_cast<std::uint8_t*>(base);
    if (base_ == nullptr) return;
    top_ = base_ + guard + (stride < 0 ? span : 0);
    for (std::uint32_t y = 0; y < height; ++y) {
      if (!MakeAccessible(Row(y), rowBytes)) {
        Release();
        return;
      }
    }
  }
  ~SparseImage() { Release(); }
  SparseImage(const SparseImage&) = delete;
  SparseImage& operator=(const SparseImage&) = delete;

  bool Reserved() const { return base_ != nullptr; }
  const std::uint8_t* Top() const { return top_; }
  std::uint8_t* Row(std::uint32_t y) const { return top_ + static_cast<std::ptrdiff_t>(stride_) * y; }

 private:
  static std::size_t PageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
  }

  static bool MakeAccessible(std::uint8_t* begin, std::size_t length) {
    const std::size_t page = PageSize();
    const auto first = reinterpret_cast<std::uintptr_t>(begin) / page * page;
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + length + page - 1) / page * page;
#if defined(_WIN32)
    return VirtualAlloc(reinterpret_cast<void*>(first), last - first, MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
    return mprotect(reinterpret_cast<void*>(first), last - first, PROT_READ | PROT_WRITE) == 0;
#endif
  }

  void Release() {
    if (base_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, size_);
#endif
    base_ = nullptr;
  }

  std::int32_t stride_;
  std::size_t size_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* top_ = nullptr;
};

// Every bit-exact test runs on each conversion path the build has (the
// baseline loops and their AVX2 build); a path this processor cannot run is
// skipped.
class BgraToNv12PathTest : public testing::TestWithParam<CpuPath> {
 protected:
  void SetUp() override {
    if (!CpuCanRun(GetParam())) GTEST_SKIP() << "this processor or build has no " << CpuPathName(GetParam()) << " path";
  }

  HRESULT Convert(const std::uint8_t* source, std::int32_t stride, std::uint32_t width, std::uint32_t height,
                  Bytes& nv12) const {
    return QuenlorNative::Internal::ConvertBgraToNv12On(GetParam(), source, stride, width, height, nv12);
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, BgraToNv12PathTest, testing::Values(CpuPath::Baseline, CpuPath::Avx2),
                         [](const testing::TestParamInfo<CpuPath>& info) {
                           return std::string(CpuPathName(info.param));
                         });

TEST_P(BgraToNv12PathTest, SolidColoursGiveTheirStudioRangeValues) {
  struct Case {
    const char* name;
    std::uint8_t red, green, blue;
    std::uint8_t y, cb, cr;
  };
  const Case cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},  {"white", 255, 255, 255, 235, 127, 128},
      {"red", 255, 0, 0, 63, 102, 240},  {"green", 0, 255, 0, 172, 41, 26},
      {"blue", 0, 0, 255, 32, 240, 118}, {"grey", 128, 128, 128, 126, 128, 128},
  };
  for (const Case& c : cases) {
    for (const std::uint8_t alpha : {0, 255, 77}) {  // alpha never matters
      Bytes nv12;
      const Bytes bgra = Solid(4, 2, c.red, c.green, c.blue, alpha);
      ASSERT_EQ(Convert(bgra.data(), 16, 4, 2, nv12), S_OK);
      EXPECT_EQ(nv12, (Bytes{c.y, c.y, c.y, c.y, c.y, c.y, c.y, c.y, c.cb, c.cr, c.cb, c.cr})) << c.name;
    }
  }
}

TEST_P(BgraToNv12PathTest, ColoursAcrossTheWholeCubeGiveTheirFormulaValues) {
  // Each 2x2 block has one colour, so its chroma is that colour's: every green
  // and blue value with reds from 0 to 255 in steps of 15, 65,536 blocks per
  // red. This reaches the weighted sums nearest the limits of the shaped
  // arithmetic (and stays quick under the sanitizers).
  const std::uint32_t width = 512;
  const std::uint32_t height = 512;
  Bytes bgra(width * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &bgra[(y * width + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(x / 2);  // blue
      pixel[1] = static_cast<std::uint8_t>(y / 2);  // green
      pixel[3] = static_cast<std::uint8_t>(x * 7 + y);
    }
  }
  Bytes nv12;
  for (int red = 0; red < 256; red += 15) {
    for (std::size_t pixel = 0; pixel < width * height; ++pixel) bgra[pixel * 4 + 2] = static_cast<std::uint8_t>(red);
    ASSERT_EQ(Convert(bgra.data(), width * 4, width, height, nv12), S_OK);
    std::size_t wrong = 0;
    for (int green = 0; green < 256; ++green) {
      for (int blue = 0; blue < 256; ++blue) {
        const std::size_t lumaAt = static_cast<std::size_t>(2 * green) * width + 2 * blue;
        const std::size_t chromaAt = width * height + static_cast<std::size_t>(green) * width + 2 * blue;
        const std::uint8_t y = Luma(red, green, blue);
        wrong += nv12[lumaAt] != y || nv12[lumaAt + 1] != y || nv12[lumaAt + width] != y ||
                 nv12[lumaAt + width + 1] != y || nv12[chromaAt] != ChromaBlue(red, green, blue) ||
                 nv12[chromaAt + 1] != ChromaRed(red, green, blue);
      }
    }
    ASSERT_EQ(wrong, 0u) << "red " << red;
  }
}

TEST_P(BgraToNv12PathTest, TwoByTwoAveragesRgbWithRoundingBeforeChroma) {
  // Blue sums to 1+2+2+2 = 7: (7 + 2) / 4 = 2, not the truncated 1.
  const Bytes bgra{1, 0, 255, 0, 2, 0, 255, 0, 2, 0, 0, 0, 2, 255, 0, 0};
  Bytes nv12;
  ASSERT_EQ(Convert(bgra.data(), 8, 2, 2, nv12), S_OK);
  ASSERT_EQ(nv12.size(), 6u);
  EXPECT_EQ(nv12, ReferenceNv12(bgra, 2, 2));
}

TEST_P(BgraToNv12PathTest, RandomImagesMatchTheFormulasAtManySizes) {
  // Widths around the vector loop's steps (16 and 32 pairs) reach every
  // remainder path; each image ends its allocation, so a read past a row is
  // caught by AddressSanitizer.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{2, 2},  {6, 4},   {30, 2},    {32, 2},
                                                           {34, 4}, {62, 34}, {64, 2},    {66, 2},
                                                           {96, 6}, {130, 4}, {640, 360}, {1282, 722}};
  unsigned seed = 1;
  for (const auto& [width, height] : sizes) {
    const Bytes bgra = Random(width, height, seed++);
    const Bytes expected = ReferenceNv12(bgra, width, height);
    // Destinations filled with two different sentinels: a byte left unwritten
    // keeps one of them.
    for (const std::uint8_t sentinel : {0x00, 0xFF}) {
      Bytes nv12(expected.size(), sentinel);
      ASSERT_EQ(Convert(bgra.data(), static_cast<std::int32_t>(width * 4), width, height, nv12), S_OK);
      EXPECT_EQ(nv12, expected) << width << "x" << height << ", sentinel " << int{sentinel};
    }
  }
}

TEST_P(BgraToNv12PathTest, PaddedOddAndBottomUpRowsGiveTheSameBytes) {
  const std::uint32_t width = 70;
  const std::uint32_t height = 6;
  const std::uint32_t rowBytes = width * 4;
  const Bytes tight = Random(width, height, 7);
  const Bytes expected = ReferenceNv12(tight, width, height);

  struct Case {
    const char* name;
    std::int32_t stride;
  };
  const Case cases[] = {
      {"padded", static_cast<std::int32_t>(rowBytes + 12)},
      {"odd padding, unaligned rows", static_cast<std::int32_t>(rowBytes + 3)},
      {"bottom-up", -static_cast<std::int32_t>(rowBytes)},
      {"bottom-up with odd padding", -static_cast<std::int32_t>(rowBytes + 5)},
  };
  for (const Case& c : cases) {
    // Rows laid out with the stride, padding filled with bytes that must never
    // reach the result, and the storage ending where the last row (in memory)
    // ends, so that a read past it is caught.
    const std::size_t magnitude = static_cast<std::size_t>(std::llabs(c.stride));
    const std::size_t storageBytes = magnitude * (height - 1) + rowBytes;
    auto storage = std::make_unique<std::uint8_t[]>(storageBytes);
    std::memset(storage.get(), 0xEE, storageBytes);
    std::uint8_t* topRow = c.stride > 0 ? storage.get() : storage.get() + magnitude * (height - 1);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::memcpy(topRow + static_cast<std::ptrdiff_t>(c.stride) * y, &tight[y * rowBytes], rowBytes);
    }
    Bytes nv12;
    ASSERT_EQ(Convert(topRow, c.stride, width, height, nv12), S_OK) << c.name;
    EXPECT_EQ(nv12, expected) << c.name;
  }
}

TEST_P(BgraToNv12PathTest, RowsGigabytesApartAreReadWhereTheyLie) {
  // A row offset computed in 32 bits wraps once stride x row passes 2 GiB:
  // row 2 of a 1 GiB stride would be read 2 GiB before the image.
  struct Case {
    const char* name;
    std::int32_t stride;
    std::uint32_t height;
  };
  const Case cases[] = {
      {"1 GiB stride", 1 << 30, 4},
      {"-1 GiB stride", -(1 << 30), 4},
      {"largest stride, odd", INT32_MAX, 4},
      {"most negative stride", INT32_MIN, 2},
  };
  const std::uint32_t width = 64;
  for (const Case& c : cases) {
    SparseImage image(c.stride, c.height, width * 4);
    if (!image.Reserved()) GTEST_SKIP() << "cannot reserve " << c.height << " rows " << c.stride << " bytes apart";
    const Bytes tight = Random(width, c.height, 11);
    for (std::uint32_t y = 0; y < c.height; ++y) std::memcpy(image.Row(y), &tight[y * width * 4], width * 4);
    Bytes nv12;
    ASSERT_EQ(Convert(image.Top(), c.stride, width, c.height, nv12), S_OK) << c.name;
    EXPECT_EQ(nv12, ReferenceNv12(tight, width, c.height)) << c.name;
  }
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
      {"null source", nullptr, 2568, 642, 480},      {"zero stride", bgra.data(), 0, 642, 480},
      {"zero width", bgra.data(), 2568, 0, 480},     {"zero height", bgra.data(), 2568, 642, 0},
      {"odd width", bgra.data(), 2568, 641, 480},    {"odd height", bgra.data(), 2568, 640, 479},
      {"short stride", bgra.data(), 2567, 642, 480}, {"short negative stride", bgra.data(), -2567, 642, 2},
  };
  for (const Case& c : cases) {
    Bytes nv12{9, 9, 9};
    EXPECT_EQ(ConvertBgraToNv12(c.source, c.stride, c.width, c.height, nv12), E_INVALIDARG) << c.name;
    EXPECT_EQ(nv12, (Bytes{9, 9, 9})) << c.name;
  }
}

TEST(BgraToNv12Test, SizesBeyondThirtyTwoBitsAreRefusedBeforeAnyRead) {
  const std::uint8_t pixel[4] = {};
  Bytes nv12{1};
  // 65536 x 65536 x 1.5 does not fit in 32 bits; the source is never touched.
  EXPECT_EQ(ConvertBgraToNv12(pixel, INT32_MIN, 65536, 65536, nv12), E_OUTOFMEMORY);
  EXPECT_EQ(nv12, Bytes{1});
}

}  // namespace
