// The facade's own rules: argument checks, result codes, texts, exceptions
// from the host's image and sink, disposal.
#include "facade/Encoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/Platform.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::ScopedMachine;
using QuenlorTest::FrameCollector;
using QuenlorTest::StartsWith;

constexpr std::int32_t Code(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

// A host image whose lock and unlock can throw.
class ThrowingBitmap : public Quenlor::Bitmap {
 public:
  ThrowingBitmap(int width, int height, bool throwOnLock, bool throwOnUnlock)
      : pixels_(width, height), throwOnLock_(throwOnLock), throwOnUnlock_(throwOnUnlock) {}
  std::int32_t Width() const override { return pixels_.Width(); }
  std::int32_t Height() const override { return pixels_.Height(); }
  Quenlor::BitmapLock LockBits() override {
    if (throwOnLock_) throw std::runtime_error("lock refused");
    return pixels_.LockBits();
  }
  void UnlockBits(const Quenlor::BitmapLock&) override {
    if (throwOnUnlock_) throw std::runtime_error("unlock broke");
  }

 private:
  Quenlor::BgraBitmap pixels_;
  bool throwOnLock_;
  bool throwOnUnlock_;
};

TEST(EncoderFacadeTest, SetupValidationTextNamesTheArguments) {
  ScopedMachine machine;
  Encoder encoder;
  FrameCollector frames;
  EXPECT_EQ(encoder.Setup(0, 480, 1000000, 30, 2, frames.Sink()), Code(0x80070057));
  EXPECT_EQ(
      encoder.LastError(),
      L"Validate managed encoder setup failed (0x80070057): width=0, height=480, bitrate=1000000, callback=present");
  EXPECT_EQ(encoder.Setup(640, 480, -1, 30, 2, nullptr), Code(0x80070057));
  EXPECT_EQ(encoder.LastError(),
            L"Validate managed encoder setup failed (0x80070057): width=640, height=480, bitrate=-1, callback=missing");
  // A zero bit rate is the engine's to replace with its default.
  EXPECT_EQ(encoder.Setup(640, 480, 0, 30, 2, frames.Sink()), 0);
  EXPECT_NE(encoder.DiagnosticState().find(L"peakBitrate=2000000"), std::wstring::npos);
}

TEST(EncoderFacadeTest, EncodeRefusesMissingAndMisfitImages) {
  ScopedMachine machine;
  Encoder encoder;
  Quenlor::BgraBitmap bitmap(640, 480);
  EXPECT_EQ(encoder.Encode(&bitmap), Code(0x80070057));
  EXPECT_EQ(encoder.LastError(),
            L"Validate managed bitmap size failed (0x80070057): actual=640x480, expectedWidth=0, expectedHeight=0");
  EXPECT_EQ(encoder.Encode(nullptr), Code(0x80004003));
  EXPECT_EQ(encoder.LastError(), L"Validate managed bitmap failed: bitmap is null (0x80004003)");
  EXPECT_EQ(encoder.ForceKeyFrame(), Code(0xC00D36B6));  // no transform yet
  EXPECT_TRUE(StartsWith(encoder.LastError(), L"Request key frame before encoder initialization failed"));
}

// Frames within the facade's pixel limit but longer on one side than the
// encoder takes: the encoder refuses the type before it opens anything, so
// nothing leaks (the sanitizer build checks), and 16384 a side still works.
struct FrameSide {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  bool accepted;
};

void PrintTo(const FrameSide& side, std::ostream* out) { *out << side.name; }

class EncoderFrameSideTest : public testing::TestWithParam<FrameSide> {};

TEST_P(EncoderFrameSideTest, SetupTakesWhatTheEncoderCanEncode) {
  ScopedMachine machine(QuenlorEmulation::MachineDescription::SoftwareOnly());
  Encoder encoder;
  FrameCollector collector;
  const std::int32_t result = encoder.Setup(GetParam().width, GetParam().height, 0, 30.0f, 1.0f, collector.Sink());
  if (GetParam().accepted) {
    EXPECT_EQ(result, 0) << encoder.LastError();
  } else {
    EXPECT_LT(result, 0);
    EXPECT_TRUE(StartsWith(encoder.LastError(),
                           L"Create Media Foundation software H.264 encoder failed [HRESULT=0xC00D36B4, "
                           L"name=MF_E_INVALIDMEDIATYPE]"));
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, EncoderFrameSideTest,
                         testing::Values(FrameSide{"TallestTaken", 2, 16384, true},
                                         FrameSide{"TooTall", 2, 22369620, false},
                                         FrameSide{"TooWide", 22369620, 2, false}),
                         [](const testing::TestParamInfo<FrameSide>& info) { return std::string(info.param.name); });

TEST(EncoderFacadeTest, FailedSetupForgetsTheSizeAndTheSink) {
  ScopedMachine machine;
  Encoder encoder;
  FrameCollector frames;
  ASSERT_EQ(encoder.Setup(320, 240, 1000000, 30, 1, frames.Sink()), 0);
  EXPECT_EQ(encoder.Setup(321, 240, 1000000, 30, 1, frames.Sink()), Code(0x80070057));  // odd: the engine refuses
  EXPECT_TRUE(StartsWith(encoder.LastError(), L"Validate encoder settings failed [HRESULT=0x80070057"));
  Quenlor::BgraBitmap bitmap(320, 240);
  EXPECT_EQ(encoder.Encode(&bitmap), Code(0x80070057));
  EXPECT_TRUE(frames.frames.empty());
}

TEST(EncoderFacadeTest, SinkExceptionsFailTheCallButLaterFramesStillArrive) {
  // An encoder that gives two samples for each input, so that one call
  // delivers two frames.
  ScopedMachine machine(QuenlorTest::SoftwareMachine(
      [](QuenlorTest::EncoderDescription& encoder) { encoder.behaviour.outputsPerInput = 2; }));
  Encoder encoder;
  int calls = 0;
  std::vector<Encoder::FrameType> delivered;
  ASSERT_EQ(encoder.Setup(320, 240, 1000000, 30, 0,
                          [&](std::vector<std::uint8_t>, std::int32_t, Encoder::FrameType type) {
                            if (calls++ == 0) throw std::runtime_error("sink full \xE2\x82\xAC");
                            delivered.push_back(type);
                          }),
            0);
  Quenlor::BgraBitmap bitmap(320, 240);
  EXPECT_EQ(encoder.Encode(&bitmap), Code(0x80004005));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(delivered, std::vector<Encoder::FrameType>{Encoder::FrameType::IDR});
  EXPECT_TRUE(StartsWith(encoder.LastError(), L"Managed encoder output callback failed: sink full \u20AC"));
  EXPECT_EQ(encoder.Encode(&bitmap), 0);  // later frames arrive
  EXPECT_EQ(calls, 4);
}

TEST(EncoderFacadeTest, ImageExceptionsAreMappedAndUnlockFailuresReported) {
  ScopedMachine machine(QuenlorEmulation::MachineDescription::SoftwareOnly());
  Encoder encoder;
  FrameCollector frames;
  ASSERT_EQ(encoder.Setup(64, 64, 1000000, 30, 1, frames.Sink()), 0);

  ThrowingBitmap lockFails(64, 64, true, false);
  EXPECT_EQ(encoder.Encode(&lockFails), Code(0x80004005));
  EXPECT_TRUE(StartsWith(encoder.LastError(), L"Managed bitmap encoding exception: lock refused"));

  ThrowingBitmap unlockFails(64, 64, false, true);
  EXPECT_EQ(encoder.Encode(&unlockFails), Code(0x80004005));
  EXPECT_TRUE(StartsWith(encoder.LastError(), L"Managed bitmap UnlockBits failed: unlock broke"));
  EXPECT_EQ(frames.frames.size(), 1u);  // the frame itself was encoded and delivered
}

TEST(EncoderFacadeTest, LastErrorAndFailuresCombineFacadeAndEngineTexts) {
  ScopedMachine machine(QuenlorEmulation::MachineDescription::SoftwareOnly());
  Encoder encoder;
  EXPECT_EQ(encoder.LastError(), L"");
  EXPECT_EQ(encoder.DiagnosticFailures(), L"");
  FrameCollector frames;
  // A software-only machine: Setup succeeds while the engine explains why hardware was not used.
  ASSERT_EQ(encoder.Setup(64, 64, 1000000, 30, 1, frames.Sink()), 0);
  const std::wstring engineText = encoder.LastError();
  EXPECT_TRUE(StartsWith(engineText, L"Enumerate hardware H.264 encoders failed [HRESULT=0xC00D5212"));
  EXPECT_TRUE(StartsWith(encoder.DiagnosticFailures(), L"nativeFailureEvents=1, nativeFailureKinds=1; [1] "));

  EXPECT_EQ(encoder.Encode(nullptr), Code(0x80004003));
  EXPECT_EQ(encoder.LastError(), L"Validate managed bitmap failed: bitmap is null (0x80004003); native=" + engineText);
  EXPECT_TRUE(StartsWith(encoder.DiagnosticFailures(),
                         L"Validate managed bitmap failed: bitmap is null (0x80004003); nativeFailureEvents=1"));
}

TEST(EncoderFacadeTest, DisposeIsFinalAndIdempotent) {
  QuenlorEmulation::ScopedMachine machine;
  FrameCollector frames;
  {
    Encoder encoder;
    ASSERT_EQ(encoder.Setup(64, 64, 1000000, 30, 1, frames.Sink()), 0);
    machine->Trace().Start();
    encoder.Dispose();
    encoder.Dispose();
    EXPECT_EQ(machine->Trace().Count("MFShutdown"), 1u);
    Quenlor::BgraBitmap bitmap(64, 64);
    EXPECT_EQ(encoder.Encode(&bitmap), Code(0xC00D3E85));
    EXPECT_EQ(encoder.LastError(), L"Encoder.Encode called after shutdown (0xC00D3E85)");
    EXPECT_EQ(encoder.DiagnosticFailures(), L"Encoder.Encode called after shutdown (0xC00D3E85)");
    EXPECT_EQ(encoder.Setup(64, 64, 1, 30, 1, frames.Sink()), Code(0xC00D3E85));
    EXPECT_EQ(encoder.LastError(), L"Encoder.Setup called after disposal (0xC00D3E85)");
    EXPECT_EQ(encoder.EncodeCapturedFrame(), Code(0xC00D3E85));
    EXPECT_EQ(encoder.ForceKeyFrame(), Code(0xC00D3E85));
    EXPECT_EQ(encoder.EncoderName(), L"");
    EXPECT_EQ(encoder.CaptureBackend(), L"");
    EXPECT_FALSE(encoder.IsHardwareAccelerated());
  }
  // Destroying a live encoder shuts down as Dispose does.
  machine->Trace().Clear();
  {
    Encoder encoder;
    ASSERT_EQ(encoder.Setup(64, 64, 1000000, 30, 1, frames.Sink()), 0);
  }
  EXPECT_EQ(machine->Trace().Count("MFShutdown"), 1u);
  EXPECT_EQ(machine->MediaFoundationStarts(), 0);
}

TEST(EncoderFacadeTest, CapturedFramesNeedNativeCapture) {
  ScopedMachine machine;
  Encoder encoder;
  FrameCollector frames;
  ASSERT_EQ(encoder.Setup(64, 64, 1000000, 30, 1, frames.Sink()), 0);
  EXPECT_FALSE(encoder.IsNativeCaptureActive());
  EXPECT_FALSE(encoder.IsWindowsGraphicsCaptureActive());
  EXPECT_EQ(encoder.CaptureBackend(), L"legacy capture");
  EXPECT_EQ(encoder.EncodeCapturedFrame(), Code(0xC00D36B6));
  // No monitor was given, and the text says so.
  EXPECT_TRUE(StartsWith(encoder.LastError(),
                         L"Capture frame: no monitor was given to Setup failed [HRESULT=0xC00D36B6, "
                         L"name=MF_E_NOT_INITIALIZED]"));
}

}  // namespace
