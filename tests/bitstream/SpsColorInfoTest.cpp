#include "bitstream/SpsColorInfo.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>

#include "bitstream/AnnexB.h"
#include "tests/support/NalUnits.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using QuenlorNative::EnsureH264SdrColorInfo;
using QuenlorTest::CanonicalUnits;

// --- Hand-built SPS: the shapes encoders do not emit, and broken ones. ---

class SpsBits {
 public:
  SpsBits& Bits(std::uint64_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) bits_.push_back(static_cast<int>((value >> bit) & 1));
    return *this;
  }
  SpsBits& Ue(std::uint32_t value) {
    const std::uint64_t code = static_cast<std::uint64_t>(value) + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    return Bits(0, length).Bits(code, length + 1);
  }
  std::size_t Position() const { return bits_.size(); }
  const std::vector<int>& Raw() const { return bits_; }

  // A Baseline SPS of 20x15 macroblocks up to (and without) vui_parameters_present_flag.
  static SpsBits BaselinePrefix(std::uint32_t pocType = 2) {
    SpsBits sps;
    sps.Bits(66, 8).Bits(0xC0, 8).Bits(30, 8).Ue(0).Ue(0).Ue(pocType);
    if (pocType == 0) sps.Ue(0);
    sps.Ue(1).Bits(0, 1).Ue(19).Ue(14).Bits(1, 1).Bits(1, 1).Bits(0, 1);
    return sps;
  }

  // The NAL unit: header, RBSP with the stop bit, emulation prevention.
  Bytes Nal(std::uint8_t header = 0x67) const {
    std::vector<int> bits = bits_;
    bits.push_back(1);
    while (bits.size() % 8 != 0) bits.push_back(0);
    Bytes rbsp;
    for (std::size_t at = 0; at < bits.size(); at += 8) {
      std::uint8_t byte = 0;
      for (int bit = 0; bit < 8; ++bit) byte = static_cast<std::uint8_t>((byte << 1) | bits[at + bit]);
      rbsp.push_back(byte);
    }
    Bytes nal{header};
    int zeros = 0;
    for (const std::uint8_t byte : rbsp) {
      if (zeros >= 2 && byte <= 3) {
        nal.push_back(3);
        zeros = 0;
      }
      nal.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return nal;
  }

 private:
  std::vector<int> bits_;
};

Bytes WithStartCode(const Bytes& nal) {
  Bytes buffer{0, 0, 0, 1};
  buffer.insert(buffer.end(), nal.begin(), nal.end());
  return buffer;
}

// The RBSP bits of a NAL unit, read independently of the code under test.
std::vector<int> RbspBits(const Bytes& nal) {
  Bytes rbsp;
  int zeros = 0;
  for (std::size_t index = 1; index < nal.size(); ++index) {
    if (zeros >= 2 && nal[index] == 3) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(nal[index]);
    zeros = nal[index] == 0 ? zeros + 1 : 0;
  }
  std::vector<int> bits;
  for (const std::uint8_t byte : rbsp) {
    for (int bit = 7; bit >= 0; --bit) bits.push_back((byte >> bit) & 1);
  }
  while (!bits.empty() && bits.back() == 0) bits.pop_back();
  return bits;  // ends with the stop bit
}

std::vector<int> ColourBlock(std::uint32_t videoFormat) {
  return SpsBits().Bits(1, 1).Bits(videoFormat, 3).Bits(0, 1).Bits(1, 1).Bits(1, 8).Bits(13, 8).Bits(1, 8).Raw();
}

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<int> Slice(const std::vector<int>& bits, std::size_t from, std::size_t to) {
  return std::vector<int>(bits.begin() + static_cast<std::ptrdiff_t>(from),
                          bits.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes Rewrite(const Bytes& nal) {
  Bytes buffer = WithStartCode(nal);
  EXPECT_EQ(EnsureH264SdrColorInfo(buffer), S_OK);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0, 0, 0, 1}));
  return Bytes(buffer.begin() + 4, buffer.end());
}

TEST(HandBuiltSpsTest, WithoutVuiGainsAMinimalVuiWithTheColourBlock) {
  SpsBits sps = SpsBits::BaselinePrefix();
  const std::size_t vuiFlag = sps.Position();
  sps.Bits(0, 1);
  const Bytes rewritten = Rewrite(sps.Nal());
  const std::vector<int> expected =
      Concat({Slice(sps.Raw(), 0, vuiFlag), {1, 0, 0}, ColourBlock(5), {0, 0, 0, 0, 0, 0}, {1}});
  EXPECT_EQ(RbspBits(rewritten), expected);
  EXPECT_EQ(rewritten[0], 0x67);
}

TEST(HandBuiltSpsTest, TimingWithoutSignalTypeKeepsItsBitsAndZeroRunsGetEmulationPrevention) {
  SpsBits sps = SpsBits::BaselinePrefix();
  sps.Bits(1, 1).Bits(0, 1).Bits(0, 1);  // VUI present, no aspect ratio, no overscan
  const std::size_t signalType = sps.Position();
  // No signal type, no chroma location; timing with long zero runs that need
  // emulation prevention in and out; no HRD, no pic_struct, bitstream restriction.
  sps.Bits(0, 1).Bits(0, 1).Bits(1, 1).Bits(1, 32).Bits(0x100, 32).Bits(1, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1);
  sps.Bits(1, 1).Bits(1, 1).Ue(0).Ue(0).Ue(16).Ue(16).Ue(0).Ue(1);
  const Bytes nal = sps.Nal();
  const Bytes emulationPrevention{0, 0, 3};
  ASSERT_NE(std::search(nal.begin(), nal.end(), emulationPrevention.begin(), emulationPrevention.end()), nal.end());

  const Bytes rewritten = Rewrite(nal);
  const std::vector<int> original = RbspBits(nal);
  const std::vector<int> expected =
      Concat({Slice(original, 0, signalType), ColourBlock(5), Slice(original, signalType + 1, original.size())});
  EXPECT_EQ(RbspBits(rewritten), expected);
  for (std::size_t at = 1; at + 2 < rewritten.size(); ++at) {
    EXPECT_FALSE(rewritten[at] == 0 && rewritten[at + 1] == 0 && rewritten[at + 2] < 3)
        << "unprotected zero run at " << at;
  }
}

// A payload byte of 0 to 3 after two zero bytes must be escaped by the
// rewrite itself: the colour block shifts the bits, so the input's own
// escapes are no guide. The timing bits are placed so that the rewritten
// payload holds 00 00 `third` on a byte boundary.
TEST(HandBuiltSpsTest, ZeroPairBeforeAByteOfAtMostThreeIsEscapedInTheRewrite) {
  for (const std::uint8_t third : {0x00, 0x01, 0x02, 0x03, 0x04}) {
    SpsBits sps = SpsBits::BaselinePrefix();
    sps.Bits(1, 1).Bits(0, 1).Bits(0, 1);  // VUI present, no aspect ratio, no overscan
    const std::size_t signalType = sps.Position();
    sps.Bits(0, 1).Bits(0, 1).Bits(1, 1);  // no signal type, no chroma location, timing present
    // The colour block stands in for the one-bit signal-type flag.
    const std::size_t timingInRewrite = sps.Position() - 1 + ColourBlock(5).size();
    const std::size_t toByteBoundary = (8 - timingInRewrite % 8) % 8;
    // num_units_in_tick and time_scale: zeros up to the boundary, 00 00 `third`,
    // zeros, and a last one bit so that time_scale is not 0.
    const std::uint64_t timing = (std::uint64_t{third} << (64 - toByteBoundary - 24)) | 1;
    sps.Bits(timing, 64).Bits(1, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1);
    const Bytes nal = sps.Nal();

    const Bytes rewritten = Rewrite(nal);
    const std::vector<int> original = RbspBits(nal);
    const std::vector<int> expected =
        Concat({Slice(original, 0, signalType), ColourBlock(5), Slice(original, signalType + 1, original.size())});
    EXPECT_EQ(RbspBits(rewritten), expected) << int{third};
    const Bytes written = third <= 3 ? Bytes{0, 0, 3, third} : Bytes{0, 0, third};
    EXPECT_NE(std::search(rewritten.begin(), rewritten.end(), written.begin(), written.end()), rewritten.end())
        << int{third};
  }
}

TEST(HandBuiltSpsTest, SignalTypeIsCompletedOrCorrectedKeepingTheVideoFormat) {
  struct Case {
    const char* name;
    std::uint32_t videoFormat;
    std::uint32_t fullRange;
    bool colourDescription;
    std::uint32_t primaries, transfer, matrix;
  };
  const Case cases[] = {
      {"NoColourDescription", 2, 0, false, 0, 0, 0},
      {"FullRange", 2, 1, true, 1, 13, 1},
      {"TransferBt709", 5, 0, true, 1, 1, 1},
      {"Bt2020Pq", 0, 0, true, 9, 16, 9},
  };
  for (const Case& c : cases) {
    SpsBits sps = SpsBits::BaselinePrefix(0);
    sps.Bits(1, 1).Bits(1, 1).Bits(255, 8).Bits(7, 16).Bits(5, 16);  // VUI with Extended_SAR 7:5
    sps.Bits(1, 1).Bits(1, 1);                                       // overscan present, appropriate
    const std::size_t signalType = sps.Position();
    sps.Bits(1, 1).Bits(c.videoFormat, 3).Bits(c.fullRange, 1).Bits(c.colourDescription ? 1 : 0, 1);
    if (c.colourDescription) sps.Bits(c.primaries, 8).Bits(c.transfer, 8).Bits(c.matrix, 8);
    const std::size_t afterSignal = sps.Position();
    sps.Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 1);
    const Bytes nal = sps.Nal();
    const std::vector<int> original = RbspBits(nal);
    const std::vector<int> expected = Concat(
        {Slice(original, 0, signalType), ColourBlock(c.videoFormat), Slice(original, afterSignal, original.size())});
    EXPECT_EQ(RbspBits(Rewrite(nal)), expected) << c.name;
  }
}

TEST(HandBuiltSpsTest, AlreadySdrPassesThroughWithTrailingZerosAndTwoSpsAreBothRewritten) {
  SpsBits sdr = SpsBits::BaselinePrefix();
  sdr.Bits(1, 1).Bits(0, 2).Bits(1, 1).Bits(3, 3).Bits(0, 1).Bits(1, 1).Bits(1, 8).Bits(13, 8).Bits(1, 8).Bits(0, 6);
  Bytes sdrNal = sdr.Nal();
  sdrNal.push_back(0);  // trailing zero byte survives the pass-through
  SpsBits bare = SpsBits::BaselinePrefix();
  bare.Bits(0, 1);
  const Bytes pps{0x68, 0xCE, 0x38, 0x80};
  Bytes buffer = WithStartCode(sdrNal);
  for (const Bytes& unit : {pps, bare.Nal(), pps}) {
    const Bytes withCode = WithStartCode(unit);
    buffer.insert(buffer.end(), withCode.begin(), withCode.end());
  }
  ASSERT_EQ(EnsureH264SdrColorInfo(buffer), S_OK);
  const auto units = CanonicalUnits(buffer);
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[0], sdrNal);
  EXPECT_EQ(units[1], pps);
  EXPECT_EQ(RbspBits(units[2]), RbspBits(Rewrite(bare.Nal())));
  EXPECT_EQ(units[3], pps);
}

TEST(HandBuiltSpsTest, HighProfileScalingListsAnd444ListFlagsAreParsedThrough) {
  for (const std::uint32_t chromaFormat : {1u, 3u}) {
    SpsBits sps;
    sps.Bits(100, 8).Bits(0, 8).Bits(40, 8).Ue(0).Ue(chromaFormat);
    if (chromaFormat == 3) sps.Bits(0, 1);
    sps.Ue(0).Ue(0).Bits(0, 1).Bits(1, 1);  // bit depths, bypass, scaling matrix present
    const int lists = chromaFormat == 3 ? 12 : 8;
    for (int list = 0; list < lists; ++list) {
      sps.Bits(1, 1);
      const int entries = list < 6 ? 16 : 64;
      for (int entry = 0; entry < entries; ++entry) sps.Ue(entry % 2 == 0 ? 1 : 2);  // se(+1), se(-1)
    }
    sps.Ue(0).Ue(2).Ue(1).Bits(0, 1).Ue(19).Ue(14).Bits(1, 1).Bits(1, 1).Bits(0, 1);
    const std::size_t vuiFlag = sps.Position();
    sps.Bits(0, 1);
    const std::vector<int> expected =
        Concat({Slice(sps.Raw(), 0, vuiFlag), {1, 0, 0}, ColourBlock(5), {0, 0, 0, 0, 0, 0}, {1}});
    EXPECT_EQ(RbspBits(Rewrite(sps.Nal())), expected) << chromaFormat;
  }
}

struct MalformedCase {
  const char* name;
  Bytes buffer;
};
// Test names and failure lines show the case, not its bytes.
void PrintTo(const MalformedCase& testCase, std::ostream* out) { *out << testCase.name; }

Bytes Sps(const SpsBits& bits) { return WithStartCode(bits.Nal()); }

std::vector<MalformedCase> MalformedCases() {
  SpsBits valid = SpsBits::BaselinePrefix();
  valid.Bits(0, 1);
  SpsBits longUe = SpsBits().Bits(66, 8).Bits(0, 16).Bits(0, 40).Bits(1, 1);
  SpsBits chroma4 = SpsBits().Bits(100, 8).Bits(0, 16).Ue(0).Ue(4).Ue(0).Ue(0).Bits(0, 2);
  SpsBits poc3 = SpsBits().Bits(66, 8).Bits(0, 16).Ue(0).Ue(0).Ue(3).Ue(1).Bits(0, 1).Ue(19).Ue(14).Bits(3, 2);
  SpsBits cycle256 = SpsBits().Bits(66, 8).Bits(0, 16).Ue(0).Ue(0).Ue(1).Bits(0, 1).Ue(0).Ue(0).Ue(256);
  SpsBits truncatedCrop = SpsBits().Bits(66, 8).Bits(0, 16).Ue(0).Ue(0).Ue(2).Ue(1).Bits(0, 1).Ue(19).Ue(14);
  truncatedCrop.Bits(1, 1).Bits(1, 1).Bits(1, 1).Ue(0).Ue(1);
  Bytes oversized = WithStartCode(valid.Nal());
  oversized.resize(4 + 65537, 0x55);
  Bytes lastUnitEmpty = Sps(valid);
  lastUnitEmpty.insert(lastUnitEmpty.end(), {0, 0, 0, 1});
  Bytes forbidden = Sps(valid);
  forbidden[4] = 0xE7;
  return {
      {"Empty", {}},
      {"ThreeByteStartCode", Bytes{0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xF4}},
      {"ByteBeforeFirstStartCode",
       [&] {
         Bytes b = Sps(valid);
         b.insert(b.begin(), 0x09);
         return b;
       }()},
      {"LastUnitEmpty", lastUnitEmpty},
      {"SpsShorterThanFiveBytes", Bytes{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E}},
      {"SpsLongerThan64KiB", oversized},
      {"ForbiddenZeroBitSet", forbidden},
      {"EmulationPreventionAsLastByte", Bytes{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x00, 0x03}},
      {"EmulationPreventionBeforeLargeByte", Bytes{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x00, 0x03, 0x04, 0x80}},
      {"NoStopBit", Bytes{0, 0, 0, 1, 0x67, 0x00, 0x00, 0x03, 0x00, 0x00}},
      {"ExpGolombWith31LeadingZeros", Sps(longUe)},
      {"ChromaFormatIdc4", Sps(chroma4)},
      {"PicOrderCntType3", Sps(poc3)},
      {"MoreThan255ReferenceFrameOffsets", Sps(cycle256)},
      {"TruncatedInsideFrameCropping", Sps(truncatedCrop)},
  };
}

class MalformedSpsTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedSpsTest, IsRejectedAndTheBufferKeepsItsBytes) {
  Bytes buffer = GetParam().buffer;
  EXPECT_EQ(EnsureH264SdrColorInfo(buffer), E_INVALIDARG);
  EXPECT_EQ(buffer, GetParam().buffer);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedSpsTest, testing::ValuesIn(MalformedCases()),
                         [](const testing::TestParamInfo<MalformedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
