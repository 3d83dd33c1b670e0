// The real engine on Wine's Media Foundation, through the test encoder
// transform registered for this process: selection, configuration with its
// retry ladders, both input and output paths, the event pump of an
// asynchronous transform and recovery from a failing hardware encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulation/desktop/SyntheticDesktop.h"
#include "facade/Encoder.h"
#include "tests/contract/ContractPlatform.h"
#include "tests/windows/LocalEncoderRegistration.h"

namespace QuenlorWineTests {
namespace {

using Quenlor::Encoder;

constexpr int kWidth = 160;
constexpr int kHeight = 96;

struct Output {
  std::vector<Encoder::FrameType> types;
  std::size_t bytes = 0;
};

class WineEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  void TearDown() override {
    registrations_.clear();
    MFShutdown();
  }

  void Register(const std::wstring& name, EncoderKind kind, const QuenlorTestEncoderOptions& options) {
    registrations_.push_back(std::make_unique<LocalEncoderRegistration>(name, kind, options));
    ASSERT_EQ(registrations_.back()->Result(), S_OK);
  }

  // Set-up at 30 frames a second, a key frame a second.
  std::int32_t Setup(Encoder& encoder) {
    return encoder.Setup(kWidth, kHeight, 2'000'000, 30.0f, 1.0f,
                         [this](std::vector<std::uint8_t> data, std::int32_t length, Encoder::FrameType type) {
                           output_.types.push_back(type);
                           output_.bytes += static_cast<std::size_t>(length);
                           EXPECT_EQ(data.size(), static_cast<std::size_t>(length));
                         });
  }

  std::int32_t EncodeFrame(Encoder& encoder) {
    Quenlor::BgraBitmap bitmap(kWidth, kHeight);
    QuenlorEmulation::RenderDesktopBgra(bitmap.Pixels(), kWidth, kHeight, bitmap.Stride(), frame_++);
    return encoder.Encode(&bitmap);
  }

  std::vector<std::unique_ptr<LocalEncoderRegistration>> registrations_;
  Output output_;
  std::uint64_t frame_ = 0;
};

using Type = Encoder::FrameType;

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

TEST_F(WineEncoderTest, ASynchronousSoftwareEncoderStreamsKeyFramesOnScheduleAndOnRequest) {
  Register(L"Quenlor test H.264 encoder", EncoderKind::Software, QuenlorTestEncoderOptions{});
  Encoder encoder;
  ASSERT_EQ(
      encoder.Setup(kWidth, kHeight, 2'000'000, 30.0f, /*keyFrameIntervalSeconds=*/0.1f,
                    [this](std::vector<std::uint8_t>, std::int32_t, Type type) { output_.types.push_back(type); }),
      0)
      << encoder.LastError();
  EXPECT_FALSE(encoder.IsHardwareAccelerated());
  // A key frame every three frames (0.1 s at 30 frames a second), and one on request.
  for (int index = 0; index < 5; ++index) ASSERT_EQ(EncodeFrame(encoder), 0) << encoder.LastError();
  ASSERT_EQ(encoder.ForceKeyFrame(), 0);
  ASSERT_EQ(EncodeFrame(encoder), 0) << encoder.LastError();
  EXPECT_EQ(output_.types, (std::vector<Type>{Type::IDR, Type::I, Type::I, Type::IDR, Type::I, Type::IDR}));
}

TEST_F(WineEncoderTest, AnAsynchronousEncoderIsDrivenByItsEvents) {
  QuenlorTestEncoderOptions options{};
  options.asynchronous = TRUE;
  Register(L"Quenlor test H.264 encoder", EncoderKind::Software, options);
  Encoder encoder;
  ASSERT_EQ(Setup(encoder), 0) << encoder.LastError() << "\n" << encoder.DiagnosticFailures();
  const std::wstring state = encoder.DiagnosticState();
  EXPECT_EQ(state.rfind(L"mode=async,", 0), 0u) << state;
  constexpr int kFrames = 8;
  for (int index = 0; index < kFrames; ++index) ASSERT_EQ(EncodeFrame(encoder), 0) << encoder.LastError();
  std::vector<Type> expected(kFrames, Type::I);
  expected.front() = Type::IDR;
  EXPECT_EQ(output_.types, expected) << encoder.DiagnosticState();
  EXPECT_TRUE(Contains(encoder.DiagnosticState(), L", needInputEvents=9, haveOutputEvents=8,"))
      << encoder.DiagnosticState();
  EXPECT_GT(output_.bytes, std::size_t{kWidth} * kHeight * 3 / 2 * kFrames) << "I_PCM pictures keep every sample";
}

TEST_F(WineEncoderTest, TheRetryLaddersFindTheTypesAndModeTheEncoderTakes) {
  QuenlorTestEncoderOptions options{};
  options.refuseVbrModes = TRUE;
  options.refusePixelAspectRatio = TRUE;
  options.refuseInputMetadata = TRUE;
  Register(L"Quenlor test H.264 encoder", EncoderKind::Software, options);
  Encoder encoder;
  ASSERT_EQ(Setup(encoder), 0) << encoder.LastError() << "\n" << encoder.DiagnosticFailures();
  const std::wstring failures = encoder.DiagnosticFailures();
  for (const wchar_t* step : {L"Set H.264 output type with pixel aspect ratio failed [HRESULT=0xC00D36B4",
                              L"Set NV12 input type with optional metadata failed [HRESULT=0xC00D36B4",
                              L"Set H.264 VBR rate-control mode failed [HRESULT=0x80070057"}) {
    EXPECT_TRUE(Contains(failures, step)) << step << " in " << failures;
  }
  EXPECT_TRUE(Contains(encoder.DiagnosticState(), L"rateControl=cbr")) << encoder.DiagnosticState();
  ASSERT_EQ(EncodeFrame(encoder), 0) << encoder.LastError();
  EXPECT_EQ(output_.types, std::vector<Type>{Type::IDR});
}

TEST_F(WineEncoderTest, AFailingHardwareEncoderIsReplacedWithinTheCall) {
  QuenlorTestEncoderOptions failing{};
  failing.failAfterFrames = 3;
  failing.failure = E_FAIL;
  Register(L"Quenlor failing hardware H.264 encoder", EncoderKind::Hardware, failing);
  Register(L"Quenlor test H.264 encoder", EncoderKind::Software, QuenlorTestEncoderOptions{});
  Encoder encoder;
  ASSERT_EQ(Setup(encoder), 0) << encoder.LastError();
  // Wine's MFTEnum2 ignores its attributes (MFT_ENUM_ADAPTER_LUID among
  // them), so the process-local encoder is listed for Wine's adapter as well
  // as without one: the engine tries it under both keys before the software
  // encoder (registered through a class factory, its activation carries no
  // class id, so its unrestricted twin is not recognised as the same
  // encoder). Where the adapter-bound search lists only that adapter's
  // transforms (the emulation, and Windows as far as its pages say), once.
  const int hardwareLives = QuenlorContract::RunningOnWine() ? 2 : 1;
  std::vector<bool> hardware;
  std::vector<bool> expectedHardware;
  std::vector<Type> expectedTypes;
  for (int life = 0; life <= hardwareLives; ++life) {
    // Each encoder fails its fourth bitmap, which the next one encodes again from a key frame.
    for (Type type : {Type::IDR, Type::I, Type::I}) {
      expectedHardware.push_back(life < hardwareLives);
      expectedTypes.push_back(type);
    }
  }
  ASSERT_TRUE(encoder.IsHardwareAccelerated()) << encoder.DiagnosticFailures();
  for (std::size_t index = 0; index < expectedTypes.size(); ++index) {
    ASSERT_EQ(EncodeFrame(encoder), 0) << encoder.LastError();
    hardware.push_back(encoder.IsHardwareAccelerated());
  }
  EXPECT_EQ(hardware, expectedHardware);
  EXPECT_EQ(output_.types, expectedTypes);
  const std::wstring failed =
      L"Hardware H.264 encoder failed failed [HRESULT=0x80004005, name=E_FAIL] (Call failed.) "
      L"(occurrences=" +
      std::to_wstring(hardwareLives) + L")";
  EXPECT_TRUE(Contains(encoder.DiagnosticFailures(), failed.c_str())) << encoder.DiagnosticFailures();
}

// The encoder changes its output type before its third output: the engine
// takes the type it offers, reads the sequence header again and goes on
// without losing or repeating a picture.
struct RenegotiationCase {
  const char* name;
  BOOL asynchronous;
};

void PrintTo(const RenegotiationCase& renegotiation, std::ostream* out) { *out << renegotiation.name; }

class WineRenegotiationTest : public WineEncoderTest, public ::testing::WithParamInterface<RenegotiationCase> {};

TEST_P(WineRenegotiationTest, AChangedOutputTypeIsTakenAndTheStreamGoesOn) {
  QuenlorTestEncoderOptions options{};
  options.asynchronous = GetParam().asynchronous;
  options.streamChangeAtOutput = 3;
  Register(L"Quenlor test H.264 encoder", EncoderKind::Software, options);
  Encoder encoder;
  ASSERT_EQ(Setup(encoder), 0) << encoder.LastError();
  constexpr int kFrames = 5;
  for (int index = 0; index < kFrames; ++index) ASSERT_EQ(EncodeFrame(encoder), 0) << encoder.LastError();
  std::vector<Type> expected(kFrames, Type::I);
  expected.front() = Type::IDR;
  EXPECT_EQ(output_.types, expected) << encoder.DiagnosticState();
  EXPECT_TRUE(Contains(encoder.DiagnosticState(), L", streamChanges=1,")) << encoder.DiagnosticState();
  EXPECT_EQ(encoder.DiagnosticFailures().find(L"Renegotiate"), std::wstring::npos) << encoder.DiagnosticFailures();
}

INSTANTIATE_TEST_SUITE_P(Variants, WineRenegotiationTest,
                         ::testing::Values(RenegotiationCase{"Synchronous", FALSE},
                                           RenegotiationCase{"Asynchronous", TRUE}),
                         [](const ::testing::TestParamInfo<RenegotiationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace QuenlorWineTests
