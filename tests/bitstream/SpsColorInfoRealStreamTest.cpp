// The SDR rewrite over real encoder output: streams from libx264, pictures
// compared through libavcodec (so these run where those libraries are).
#include "bitstream/SpsColorInfo.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

extern "C" {
#include <x264.h>
}

#include "bitstream/AnnexB.h"
#include "tests/support/NalUnits.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/X264Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using QuenlorNative::EnsureH264SdrColorInfo;

constexpr int kBt709 = 1;          // AVCOL_PRI_BT709, AVCOL_SPC_BT709
constexpr int kIec61966_2_1 = 13;  // AVCOL_TRC_IEC61966_2_1
constexpr int kLimitedRange = 1;   // AVCOL_RANGE_MPEG

Bytes Canonical(const Bytes& stream) {
  Bytes canonical;
  EXPECT_EQ(QuenlorNative::NormalizeH264ToAnnexB(stream.data(), static_cast<std::uint32_t>(stream.size()), canonical),
            S_OK);
  return canonical;
}

using QuenlorTest::CanonicalUnits;

struct StreamCase {
  const char* name;
  QuenlorTest::X264StreamOptions options;
};
// Test names and failure lines show the case, not its bytes.
void PrintTo(const StreamCase& testCase, std::ostream* out) { *out << testCase.name; }

QuenlorTest::X264StreamOptions Options(const char* profile, std::function<void(x264_param_t&)> adjust = {},
                                       int width = 320, int height = 240) {
  QuenlorTest::X264StreamOptions options;
  options.profile = profile;
  options.adjust = std::move(adjust);
  options.width = width;
  options.height = height;
  return options;
}

std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases = {
      {"Baseline", Options("baseline")},
      {"MainWithBFrames", Options("main", [](x264_param_t& p) { p.i_bframe = 2; })},
      {"ColourDescriptionBt2020", Options("high",
                                          [](x264_param_t& p) {
                                            p.vui.i_colorprim = 9;
                                            p.vui.i_transfer = 16;
                                            p.vui.i_colmatrix = 9;
                                          })},
      {"FullRange", Options("high", [](x264_param_t& p) { p.vui.b_fullrange = 1; })},
      {"VideoFormatPal", Options("high", [](x264_param_t& p) { p.vui.i_vidformat = 1; })},
      {"SampleAspectRatio", Options("high",
                                    [](x264_param_t& p) {
                                      p.vui.i_sar_width = 4;
                                      p.vui.i_sar_height = 3;
                                    })},
      {"ExtendedSampleAspectRatio", Options("high",
                                            [](x264_param_t& p) {
                                              p.vui.i_sar_width = 7;
                                              p.vui.i_sar_height = 5;
                                            })},
      {"Overscan", Options("high", [](x264_param_t& p) { p.vui.i_overscan = 2; })},
      {"HrdParameters", Options("high",
                                [](x264_param_t& p) {
                                  p.i_nal_hrd = X264_NAL_HRD_VBR;
                                  p.rc.i_rc_method = X264_RC_ABR;
                                  p.rc.i_bitrate = 400;
                                  p.rc.i_vbv_max_bitrate = 400;
                                  p.rc.i_vbv_buffer_size = 400;
                                })},
      {"Interlaced", Options("high", [](x264_param_t& p) { p.b_interlaced = 1; })},
      {"CroppedSize", Options("main", {}, 330, 186)},
  };
  StreamCase scaling{"HighWithScalingLists", Options("high", [](x264_param_t& p) {
                       p.i_cqm_preset = X264_CQM_CUSTOM;
                       for (int i = 0; i < 16; ++i) {
                         p.cqm_4iy[i] = p.cqm_4py[i] = p.cqm_4ic[i] = p.cqm_4pc[i] = static_cast<uint8_t>(12 + i % 9);
                       }
                       for (int i = 0; i < 64; ++i) {
                         p.cqm_8iy[i] = p.cqm_8py[i] = p.cqm_8ic[i] = p.cqm_8pc[i] = static_cast<uint8_t>(14 + i % 11);
                       }
                     })};
  scaling.options.preset = "veryfast";  // 8x8 transforms, so the 8x8 lists are written too
  cases.push_back(scaling);
  StreamCase high444{"High444OddSize", Options("high444", {}, 321, 181)};
  high444.options.i444 = true;
  cases.push_back(high444);
  return cases;
}

class RealStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(RealStreamTest, RewriteDeclaresSdrAndLeavesPicturesAndOtherUnitsAlone) {
  const Bytes original = Canonical(QuenlorTest::MakeX264Stream(GetParam().options));
  Bytes rewritten = original;
  ASSERT_EQ(EnsureH264SdrColorInfo(rewritten), S_OK);

  const auto before = QuenlorTest::DecodeH264(original);
  const auto after = QuenlorTest::DecodeH264(rewritten);
  ASSERT_EQ(after.size(), before.size());
  ASSERT_FALSE(after.empty());
  for (std::size_t index = 0; index < after.size(); ++index) {
    EXPECT_EQ(after[index].planes, before[index].planes) << "picture " << index;
    EXPECT_EQ(after[index].sampleAspectNumerator, before[index].sampleAspectNumerator);
    EXPECT_EQ(after[index].sampleAspectDenominator, before[index].sampleAspectDenominator);
    EXPECT_EQ(after[index].colorPrimaries, kBt709);
    EXPECT_EQ(after[index].colorTransfer, kIec61966_2_1);
    EXPECT_EQ(after[index].colorSpace, kBt709);
    EXPECT_EQ(after[index].colorRange, kLimitedRange);
  }

  // Only SPS units change, and a second pass changes nothing.
  const auto originalUnits = CanonicalUnits(original);
  const auto rewrittenUnits = CanonicalUnits(rewritten);
  ASSERT_EQ(rewrittenUnits.size(), originalUnits.size());
  for (std::size_t index = 0; index < originalUnits.size(); ++index) {
    if ((originalUnits[index][0] & 0x1F) != 7) {
      EXPECT_EQ(rewrittenUnits[index], originalUnits[index]);
    }
  }
  Bytes again = rewritten;
  ASSERT_EQ(EnsureH264SdrColorInfo(again), S_OK);
  EXPECT_EQ(again, rewritten);
}

INSTANTIATE_TEST_SUITE_P(X264, RealStreamTest, testing::ValuesIn(StreamCases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(RealStreamTest, StreamAlreadyDeclaringSdrIsLeftByteForByte) {
  const Bytes original = Canonical(QuenlorTest::MakeX264Stream(Options("high", [](x264_param_t& p) {
    p.vui.i_colorprim = 1;
    p.vui.i_transfer = 13;
    p.vui.i_colmatrix = 1;
    p.vui.i_vidformat = 2;
  })));
  Bytes rewritten = original;
  ASSERT_EQ(EnsureH264SdrColorInfo(rewritten), S_OK);
  EXPECT_EQ(rewritten, original);
}

}  // namespace
