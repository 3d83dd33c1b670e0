#include "bitstream/ZeroPairScan.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <vector>

namespace QuenlorNative::Internal {
inline void PrintTo(CpuPath path, std::ostream* out) { *out << CpuPathName(path); }
}  // namespace QuenlorNative::Internal

namespace {

using QuenlorNative::Internal::CpuCanRun;
using QuenlorNative::Internal::CpuPath;
using QuenlorNative::Internal::CpuPathName;
using QuenlorNative::Internal::FindZeroPairOn;

std::uint32_t PlainScan(const std::uint8_t* data, std::uint32_t length, std::uint32_t from) {
  for (std::uint64_t at = from; at + 1 < length; ++at) {
    if (data[at] == 0 && data[at + 1] == 0) return static_cast<std::uint32_t>(at);
  }
  return length;
}

class ZeroPairScanTest : public testing::TestWithParam<CpuPath> {
 protected:
  void SetUp() override {
    if (!CpuCanRun(GetParam())) GTEST_SKIP() << "this processor or build has no " << CpuPathName(GetParam()) << " path";
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, ZeroPairScanTest, testing::Values(CpuPath::Baseline, CpuPath::Avx2),
                         [](const testing::TestParamInfo<CpuPath>& info) {
                           return std::string(CpuPathName(info.param));
                         });

TEST_P(ZeroPairScanTest, FindsEveryPairThePlainScanFinds) {
  // Sparse zeros, so that pairs fall at every offset within and across the
  // 64-byte blocks, near both ends, and lone zeros sit at block edges.
  std::mt19937 generator(5);
  for (const std::uint32_t length : {0u, 1u, 2u, 3u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 200u, 1000u}) {
    for (int round = 0; round < 20; ++round) {
      // Each buffer ends its allocation: a read past `length` is caught.
      auto data = std::make_unique<std::uint8_t[]>(length == 0 ? 1 : length);
      for (std::uint32_t i = 0; i < length; ++i) data[i] = generator() % 24 == 0 ? 0 : 1 + generator() % 255;
      for (std::uint32_t from = 0; from <= length; from += 1 + generator() % 7) {
        ASSERT_EQ(FindZeroPairOn(GetParam(), data.get(), length, from), PlainScan(data.get(), length, from))
            << "length " << length << ", from " << from << ", round " << round;
      }
    }
  }
}

TEST_P(ZeroPairScanTest, PairAtEachOffsetOfALongBufferIsFound) {
  std::vector<std::uint8_t> data(300, 0x5A);
  for (std::uint32_t at = 0; at + 1 < data.size(); ++at) {
    data[at] = data[at + 1] = 0;
    EXPECT_EQ(FindZeroPairOn(GetParam(), data.data(), 300, 0), at);
    EXPECT_EQ(FindZeroPairOn(GetParam(), data.data(), 300, at + 1), 300u);  // one zero left of the pair
    data[at] = data[at + 1] = 0x5A;
  }
}

}  // namespace
