// The oracle's own half-precision conversion, against bit patterns worked out
// by hand: the tone-mapping tests trust it for every 16-bit float texel.
#include "tests/capture/ToneMapReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace {

namespace Reference = QuenlorTest::ToneMapReference;

struct HalfCase {
  const char* name;
  double value;
  std::uint16_t bits;
};

void PrintTo(const HalfCase& c, std::ostream* out) { *out << c.name; }

const HalfCase kHalfCases[] = {
    {"One", 1.0, 0x3C00},
    {"MinusTwo", -2.0, 0xC000},
    {"NegativeZero", -0.0, 0x8000},
    {"LargestHalf", 65504.0, 0x7BFF},
    {"BelowTheOverflowTieRoundsDown", 65519.0, 0x7BFF},
    {"OverflowTieRoundsToInfinity", 65520.0, 0x7C00},
    {"Infinity", std::numeric_limits<double>::infinity(), 0x7C00},
    {"SmallestNormal", std::ldexp(1.0, -14), 0x0400},
    {"SmallestSubnormal", std::ldexp(1.0, -24), 0x0001},
    {"SubnormalTieToEvenDown", std::ldexp(1.0, -25), 0x0000},  // a slip to "round half up" gives 0x0001
    {"SubnormalTieToEvenUp", 3 * std::ldexp(1.0, -25), 0x0002},
    {"NormalTieToEvenDown", 1.0 + std::ldexp(1.0, -11), 0x3C00},  // halfway between 1 and 1 + 2^-10
    {"NormalTieToEvenUp", 1.0 + 3 * std::ldexp(1.0, -11), 0x3C02},
    {"MantissaCarriesIntoExponent", 2.0 - std::ldexp(1.0, -12), 0x4000},
};

class ToneMapReferenceHalf : public testing::TestWithParam<HalfCase> {};

TEST_P(ToneMapReferenceHalf, RoundsToNearestEven) {
  const HalfCase& c = GetParam();
  EXPECT_EQ(Reference::Half(c.value), c.bits);
}

INSTANTIATE_TEST_SUITE_P(Values, ToneMapReferenceHalf, testing::ValuesIn(kHalfCases),
                         [](const testing::TestParamInfo<HalfCase>& info) { return std::string(info.param.name); });

TEST(ToneMapReferenceHalfBits, EveryFiniteHalfReadsBackToItself) {
  for (std::uint32_t bits = 0; bits < 0x10000; ++bits) {
    if ((bits & 0x7C00) == 0x7C00) continue;  // infinities and NaNs
    const auto half = static_cast<std::uint16_t>(bits);
    ASSERT_EQ(Reference::Half(Reference::FromHalf(half)), half) << std::hex << bits;
  }
  EXPECT_TRUE(std::isnan(Reference::FromHalf(0x7E00)));
  EXPECT_EQ(Reference::FromHalf(0xFC00), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(Reference::FromHalf(Reference::Half(std::numeric_limits<double>::quiet_NaN()))));
}

}  // namespace
