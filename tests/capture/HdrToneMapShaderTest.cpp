// The tone mapper's shaders compiled and run for real (shaderc, Vulkan on the
// CPU driver), checked against the same mathematics written out here in
// double precision, and the constants checked against worked figures.
#include "capture/HdrToneMapShader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "emulation/shaders/ShaderCompiler.h"
#include "emulation/shaders/ShaderRuntime.h"
#include "tests/capture/ToneMapReference.h"

namespace {

using QuenlorEmulation::CompiledShader;
using QuenlorNative::ComputeToneMapConstants;
using QuenlorNative::ToneMapConstants;

namespace Reference = QuenlorTest::ToneMapReference;
using Reference::Half;
using Reference::kInfinity;
using Reference::kPixelCases;
using Reference::PixelCase;

// Compiles the tone mapper's vertex and pixel shaders, draws small pictures of scRGB texels
// through them, and compares the resulting 8-bit codes with a double-precision reference. The two
// compiled shaders are shared by the drawing tests, and the fixture's SetUp must find the runtime
// and both shaders ready before Draw may use them. Draw takes the constants and texels of a test
// and hands back one RGBA quadruple per texel, in input order. The ToneMapConstants tests need no
// shader runtime: they check the numbers fed to the shader, and the reference itself, against
// worked figures.
struct Shaders {
  CompiledShader vertex;
  CompiledShader pixel;
};

// The function-local static compiles both shaders on the first call and keeps them for later
// tests. A failed compilation is kept too, with its messages, so callers have to look at
// `succeeded` before drawing.
const Shaders& ToneMapShaders() {
  static const Shaders shaders{
      QuenlorEmulation::CompileHlsl(QuenlorNative::HdrToneMapShaderSource(), "Vertex", "vs_4_0"),
      QuenlorEmulation::CompileHlsl(QuenlorNative::HdrToneMapShaderSource(), "Pixel", "ps_4_0")};
  return shaders;
}

class HdrToneMapShaderTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so Draw is not reached without a
  // working runtime and two compiled shaders.
  void SetUp() override {
    const auto ready = QuenlorEmulation::ShaderRuntimeReady();
    ASSERT_TRUE(ready.succeeded) << "the shader runtime needs Vulkan's CPU driver at "
                                 << QuenlorEmulation::VulkanDriverFile() << ": " << ready.message;
    ASSERT_TRUE(ToneMapShaders().vertex.succeeded) << ToneMapShaders().vertex.messages;
    ASSERT_TRUE(ToneMapShaders().pixel.succeeded) << ToneMapShaders().pixel.messages;
  }

  // Draws `texels` (scRGB, as 16-bit floats) laid out four to a row, so that a
  // picture read at the wrong position or upside down shows, and returns the
  // red, green, blue and alpha codes of each.
  static std::vector<std::array<int, 4>> Draw(const ToneMapConstants& constants,
                                              const std::vector<std::array<double, 3>>& texels) {
    constexpr std::uint32_t kColumns = 4;
    // Rounds up: 5 texels give (5 + 3) / 4 = 2 rows. The three spare cells stay zero, are drawn
    // with the rest and are left out of the result.
    const std::uint32_t rows = static_cast<std::uint32_t>((texels.size() + kColumns - 1) / kColumns);
    // Wider rows than the picture, and a target filled with a sentinel.
    const std::uint32_t sourcePitch = kColumns * 8 + 16;
    // A texel is four 16-bit floats, 8 bytes, so a row has 32 bytes of picture in a pitch of 48. A
    // reader that ignored the pitch would take the second row from the padding.
    std::vector<std::uint8_t> source(static_cast<std::size_t>(sourcePitch) * rows, 0);
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const std::uint16_t halves[4] = {Half(texels[i][0]), Half(texels[i][1]), Half(texels[i][2]), Half(1.0)};
      // Texel 5 goes to row 1, column 1: byte 1 * 48 + 1 * 8 = 56.
      std::memcpy(source.data() + (i / kColumns) * sourcePitch + (i % kColumns) * 8, halves, sizeof halves);
    }
    const std::uint32_t targetPitch = kColumns * 4 + 12;
    // A target pixel that the draw misses keeps 0x5A in its alpha byte, 90, and so fails a check
    // for alpha 255.
    std::vector<std::uint8_t> target(static_cast<std::size_t>(targetPitch) * rows, 0x5A);
    QuenlorEmulation::FullScreenDraw draw;
    draw.vertexShader = &ToneMapShaders().vertex;
    draw.pixelShader = &ToneMapShaders().pixel;
    // The draw description holds addresses of the constants, the shaders and both buffers, so all
    // of them must stay alive until RunFullScreenDraw returns.
    draw.constants = &constants;
    draw.constantsSize = sizeof constants;
    draw.source = source.data();
    draw.sourceWidth = kColumns;
    draw.sourceHeight = rows;
    draw.sourceRowPitch = sourcePitch;
    draw.targetFormat = QuenlorEmulation::RenderTargetFormat::Bgra8Unorm;
    draw.width = kColumns;
    draw.height = rows;
    draw.target = target.data();
    draw.targetRowPitch = targetPitch;
    const auto outcome = QuenlorEmulation::RunFullScreenDraw(draw);
    // EXPECT, because GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(outcome.succeeded) << outcome.message;
    std::vector<std::array<int, 4>> pixels;
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const std::uint8_t* bgra = target.data() + (i / kColumns) * targetPitch + (i % kColumns) * 4;
      // The target stores blue first, so red is byte 2 and blue byte 0.
      pixels.push_back({bgra[2], bgra[1], bgra[0], bgra[3]});
    }
    return pixels;
  }
};

TEST_F(HdrToneMapShaderTest, ShaderMatchesTheFormulasWithinOneCodeValue) {
  // One draw per pair of constants; the cases keep their table order inside it.
  std::map<std::pair<double, double>, std::vector<const PixelCase*>> groups;
  // The levels are compared as exact doubles, so two cases share a draw only if both numbers are
  // identical. The groups hold pointers into kPixelCases, in table order, which lets pixel i be
  // matched with case i below.
  for (const PixelCase& c : kPixelCases) groups[{c.whiteLevel, c.peakNits}].push_back(&c);
  for (const auto& [levels, cases] : groups) {
    std::vector<std::array<double, 3>> texels;
    for (const PixelCase* c : cases) texels.push_back(c->scRgb);
    const auto pixels =
        Draw(ComputeToneMapConstants(static_cast<float>(levels.first), static_cast<float>(levels.second)), texels);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const PixelCase& c = *cases[i];
      const auto expected = Reference::Expected(c);
      SCOPED_TRACE(::testing::PrintToString(c));
      // The shader computes in single precision and the reference in double, so a value close to a
      // rounding boundary may land on either neighbouring code; hence the tolerance of 1.
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(pixels[i][k], expected[k], 1) << "channel "
                                                  << "RGB"[k];
      EXPECT_EQ(pixels[i][3], 255);
    }
  }
}

TEST_F(HdrToneMapShaderTest, GreysFollowTheWorkedCurve) {
  // White level 1, peak 1000 nits; the mapped values known to three decimals.
  struct Grey {
    double in, mapped;
  };
  // The peak is 1000 / 80 = 12.5 times SDR white, so 12.5 maps to exactly 1.0 and anything
  // brighter stays there. 0.1 and 0.24 lie under the knee and pass unchanged, while 0.5 is already
  // compressed to 0.448.
  const Grey greys[] = {{0.1, 0.1},   {0.24, 0.24}, {0.5, 0.448}, {1.0, 0.669},
                        {2.0, 0.854}, {12.5, 1.0},  {100, 1.0},   {kInfinity, 1.0}};
  std::vector<std::array<double, 3>> texels;
  for (const Grey& g : greys) texels.push_back({g.in, g.in, g.in});
  const auto pixels = Draw(ComputeToneMapConstants(1.0f, 1000.0f), texels);
  for (std::size_t i = 0; i < std::size(greys); ++i) {
    SCOPED_TRACE("grey " + std::to_string(greys[i].in));
    const int code = Reference::Code(Reference::Srgb(greys[i].mapped));
    // All three channels are held to the same code, so a grey that picks up a tint fails.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pixels[i][k], code, 1);
  }
  // SDR white lands at about 0.837 after the sRGB encoding.
  EXPECT_NEAR(pixels[3][0], 0.837 * 255, 1);
  EXPECT_EQ(pixels[7][0], 255) << "an infinite grey is white, not black";
}

TEST_F(HdrToneMapShaderTest, OutOfGamutColourKeepsLuminanceAndHue) {
  // (-0.5, 1, 0.5) at white level 1 on an SDR monitor: luminance 0.642,
  // pulled to (0, 0.881, 0.587) — green and blue both under white, no clip.
  const double l = 0.2126 * -0.5 + 0.7152 * 1 + 0.0722 * 0.5;
  // The pull is the factor that brings the most negative channel exactly to 0: red becomes l +
  // (-0.5 - l) * l / (l + 0.5) = 0. Moving all channels towards l by one factor keeps the
  // luminance.
  const double pull = l / (l - -0.5);
  const double g = l + (1 - l) * pull, b = l + (0.5 - l) * pull;
  // A peak of 80 nits at white level 1 is ratio 1, where the curve does not compress, so the gamut
  // pull alone decides the result.
  const auto pixels = Draw(ComputeToneMapConstants(1.0f, 80.0f), {{-0.5, 1, 0.5}});
  EXPECT_EQ(pixels[0][0], 0);
  EXPECT_NEAR(pixels[0][1], Reference::Code(Reference::Srgb(g)), 1);
  EXPECT_NEAR(pixels[0][2], Reference::Code(Reference::Srgb(b)), 1);
  // Checks the expected colour itself: red is 0, so green and blue must carry the whole luminance.
  EXPECT_NEAR(0.7152 * g + 0.0722 * b, l, 1e-9);
}

// The inputs are floats, as ComputeToneMapConstants takes them; the expected figures are mostly
// written to four decimals.
struct ConstantsCase {
  const char* name;
  float whiteLevel;
  float peakNits;
  double sourcePeakPq, targetWhitePq, kneeStart;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the raw bytes.
void PrintTo(const ConstantsCase& c, std::ostream* out) { *out << c.name; }

class ToneMapConstantsTest : public ::testing::TestWithParam<ConstantsCase> {};

TEST_P(ToneMapConstantsTest, MatchWorkedFigures) {
  const ConstantsCase& c = GetParam();
  const ToneMapConstants k = ComputeToneMapConstants(c.whiteLevel, c.peakNits);
  EXPECT_EQ(k.whiteLevel, c.whiteLevel);
  EXPECT_NEAR(k.sourcePeakPq, c.sourcePeakPq, 5e-4);
  EXPECT_NEAR(k.targetWhitePq, c.targetWhitePq, 5e-4);
  EXPECT_NEAR(k.kneeStart, c.kneeStart, 5e-4);
  // The worked figures are rounded and allow 5e-4; the double-precision reference allows a bound
  // fifty times tighter, which catches smaller drifts.
  const Reference::Constants reference = Reference::For(c.whiteLevel, c.peakNits);
  EXPECT_NEAR(k.sourcePeakPq, reference.sourcePeakPq, 1e-5);
  EXPECT_NEAR(k.targetWhitePq, reference.targetWhitePq, 1e-5);
  EXPECT_NEAR(k.kneeStart, reference.kneeStart, 1e-5);
}

const double kWhitePq = Reference::ToPq(1.0);

// The ratio is peak / (80 * white level): 1000 / (2.5 * 80) = 5, and 100 / (3 * 80) is about 0.42.
// At 1 or below, the source peak is SDR white itself, and target white and knee both sit at 1.
INSTANTIATE_TEST_SUITE_P(Figures, ToneMapConstantsTest,
                         ::testing::Values(ConstantsCase{"ratio 12.5", 1.0f, 1000.0f, 0.7762, 0.6546, 0.4819},
                                           ConstantsCase{"ratio 5", 2.5f, 1000.0f, 0.6766, 0.7509, 0.6264},
                                           ConstantsCase{"ratio 1: clip at white", 1.0f, 80.0f, kWhitePq, 1.0, 1.0},
                                           ConstantsCase{"ratio below 1: clip at white", 3.0f, 100.0f, kWhitePq, 1.0,
                                                         1.0}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must be unique: "ratio 12.5" becomes "ratio_12_5". The cast
                           // matters because isalnum is undefined for negative char values.
                           for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(ToneMapConstants, PeaksAboveTheLargestRatioAreTreatedAsIt) {
  const ToneMapConstants atLimit = ComputeToneMapConstants(1.0f, 125.0f * 80.0f);
  const ToneMapConstants justBelow = ComputeToneMapConstants(1.0f, 124.0f * 80.0f);
  // Ratio 124 must still give a smaller peak, which shows that the cap does not start below it.
  EXPECT_LT(justBelow.sourcePeakPq, atLimit.sourcePeakPq);
  // From just above the cap to near the largest float. Exact equality is expected, since a capped
  // ratio leads to the same constants whatever the peak was.
  for (float peak : {125.5f * 80.0f, 50000.0f, 3.0e38f}) {
    const ToneMapConstants k = ComputeToneMapConstants(1.0f, peak);
    EXPECT_EQ(k.sourcePeakPq, atLimit.sourcePeakPq) << peak;
    EXPECT_EQ(k.targetWhitePq, atLimit.targetWhitePq) << peak;
    EXPECT_EQ(k.kneeStart, atLimit.kneeStart) << peak;
  }
  // Relative to SDR white: the same ratio at another white level.
  const ToneMapConstants twice = ComputeToneMapConstants(2.0f, 2.0f * 125.0f * 80.0f * 4.0f);
  // 80000 nits at white level 2 is 80000 / 160 = 500 times white, also above the cap, so the
  // source peak equals the one at white level 1.
  EXPECT_EQ(twice.sourcePeakPq, atLimit.sourcePeakPq);
}

TEST(ToneMapConstants, MapPeakFiguresOfTheReference) {
  // Guards the oracle itself against the worked figures.
  const Reference::Constants k = Reference::For(1.0, 1000.0);
  EXPECT_NEAR(Reference::MapPeak(k, 0.5), 0.448, 5e-4);
  EXPECT_NEAR(Reference::MapPeak(k, 1.0), 0.669, 5e-4);
  EXPECT_NEAR(Reference::Srgb(Reference::MapPeak(k, 1.0)), 0.837, 5e-4);
  EXPECT_NEAR(Reference::MapPeak(k, 2.0), 0.854, 5e-4);
  EXPECT_NEAR(Reference::MapPeak(k, 12.5), 1.0, 5e-4);
  // An input this close to the knee has to come out almost unchanged.
  EXPECT_NEAR(Reference::MapPeak(k, 0.243), 0.243, 1e-3);
}

}  // namespace
