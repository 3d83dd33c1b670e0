// Media-type retry ladders, stream identifiers, buffer limits, codec
// properties and the rate-control chain, against encoders built for each case.
#include <gtest/gtest.h>

#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

std::size_t Occurrences(const std::wstring& text, const std::wstring& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The first value the engine gave MF_MT_AVG_BITRATE (later ones are the
// encoder copying the type).
std::uint64_t AverageBitrateOnOutputType(QuenlorEmulation::VirtualMachine& machine);

// The values a traced call was given for `key`.
std::vector<std::uint64_t> ValuesFor(QuenlorEmulation::VirtualMachine& machine, const std::string& call,
                                     const GUID& key) {
  std::vector<std::uint64_t> values;
  for (const auto& traced : machine.Trace().Calls()) {
    if (traced.call == call && traced.key && *traced.key == key && traced.value) values.push_back(*traced.value);
  }
  return values;
}

std::uint64_t AverageBitrateOnOutputType(QuenlorEmulation::VirtualMachine& machine) {
  const auto values = ValuesFor(machine, "IMFAttributes::SetUINT32", MF_MT_AVG_BITRATE);
  return values.empty() ? 0 : values.front();
}

TEST(TransformConfigurationTest, PickyEncoderGetsTheBareBaselineTypeAfterTwoRetries) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.acceptedProfiles = {66};
    encoder.behaviour.rejectsPixelAspectRatio = true;
    encoder.behaviour.rejectsColorAttributes = true;
    encoder.behaviour.rejectsOptionalInputAttributes = true;
  }));
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(320, 240, 1000000, 30.0f, 1.0f, nullptr), S_OK);
  const std::wstring failures = engine.DiagnosticFailures();
  EXPECT_EQ(Occurrences(failures, L"Set H.264 output type with pixel aspect ratio failed"), 1u);
  EXPECT_EQ(Occurrences(failures, L"Set H.264 output type with SDR color information failed"), 1u);
  EXPECT_EQ(Occurrences(failures, L"Set H.264 encoder output profile"), 0u);  // 66 came through
  EXPECT_TRUE(Contains(failures, L"Set NV12 input type with optional metadata failed [HRESULT=0xC00D36B4"));
}

TEST(TransformConfigurationTest, ProfilesAreTriedInOrder) {
  ScopedMachine machine(
      SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.acceptedProfiles = {100}; }));
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(320, 240, 1000000, 30.0f, 1.0f, nullptr), S_OK);
  const std::wstring failures = engine.DiagnosticFailures();
  // Each profile fails all three attempts of its ladder.
  EXPECT_TRUE(Contains(failures,
                       L"Set H.264 encoder output profile failed [HRESULT=0xC00D36B4, name=MF_E_INVALIDMEDIATYPE] "
                       L"(The media type is not valid for this object.) {profile=66}"));
  EXPECT_TRUE(Contains(failures, L"{profile=77}"));
  EXPECT_FALSE(Contains(failures, L"{profile=100}"));
}

TEST(TransformConfigurationTest, StreamIdentifiersAndStreamCounts) {
  {
    ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
      encoder.behaviour.streamIdsNotImplemented = false;
      encoder.behaviour.inputStreamId = 3;
      encoder.behaviour.outputStreamId = 7;
    }));
    MediaFoundationH264Encoder engine;
    ASSERT_EQ(engine.Initialize(64, 64, 1000000, 30.0f, 1.0f, nullptr), S_OK);
    std::vector<QuenlorNative::EncodedFrame> frames;
    const std::vector<std::uint8_t> bgra(64 * 64 * 4, 128);
    EXPECT_EQ(engine.EncodeBgra(bgra.data(), 256, frames), S_OK);  // every call used ids 3 and 7
    EXPECT_EQ(frames.size(), 1u);
  }
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.outputStreams = 2; }));
  machine->Faults().Fail("MFTEnumEx", E_FAIL).Always();  // only the preferred encoder
  MediaFoundationH264Encoder engine;
  EXPECT_EQ(engine.Initialize(64, 64, 1000000, 30.0f, 1.0f, nullptr), E_FAIL);
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(), L"Validate H.264 encoder stream count failed [HRESULT=0xC00D36B3"));
}

TEST(TransformConfigurationTest, OutputBufferSizeLimitUnlessTheEncoderProvidesSamples) {
  struct Case {
    std::uint32_t size;
    bool providesSamples;
    HRESULT expected;
  };
  for (const Case& c :
       {Case{67108864, false, S_OK}, Case{67108865, false, MF_E_TOPO_CODEC_NOT_FOUND}, Case{67108865, true, S_OK}}) {
    ScopedMachine machine(SoftwareMachine([&](EncoderDescription& encoder) {
      encoder.behaviour.outputSize = c.size;
      encoder.behaviour.providesSamples = c.providesSamples;
      encoder.listed = false;
    }));
    MediaFoundationH264Encoder engine;
    EXPECT_EQ(engine.Initialize(64, 64, 1000000, 30.0f, 1.0f, nullptr), c.expected) << c.size;
    if (FAILED(c.expected)) {
      EXPECT_TRUE(Contains(engine.DiagnosticFailures(),
                           L"Validate H.264 encoder output buffer size failed [HRESULT=0xC00D36B1"));
    }
  }
}

TEST(TransformConfigurationTest, CodecPropertiesSetLowLatencyOneSliceAndTheGop) {
  ScopedMachine machine;
  machine->Trace().Start();
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(1280, 720, 4000000, 30.0f, 2.0f, nullptr), S_OK);
  auto& trace = *machine;
  EXPECT_EQ(ValuesFor(trace, "ICodecAPI::SetValue", CODECAPI_AVEncSliceControlSize),
            (std::vector<std::uint64_t>{3600, 3600}));
  EXPECT_EQ(ValuesFor(trace, "ICodecAPI::SetValue", CODECAPI_AVEncMPVGOPSize), (std::vector<std::uint64_t>{60, 60}));
  EXPECT_EQ(ValuesFor(trace, "ICodecAPI::SetValue", CODECAPI_AVEncMPVDefaultBPictureCount),
            (std::vector<std::uint64_t>{0, 0}));
  // Peak-constrained VBR: mean half the request, maximum the request.
  EXPECT_EQ(ValuesFor(trace, "ICodecAPI::SetValue", CODECAPI_AVEncCommonRateControlMode),
            (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(ValuesFor(trace, "ICodecAPI::SetValue", CODECAPI_AVEncCommonMeanBitRate),
            (std::vector<std::uint64_t>{2000000, 2000000}));
  EXPECT_EQ(AverageBitrateOnOutputType(trace), 2000000u);
  EXPECT_TRUE(Contains(engine.DiagnosticState(),
                       L"rateControl=peak-constrained-vbr, averageBitrate=2000000, peakBitrate=4000000"));

  machine->Trace().Clear();
  MediaFoundationH264Encoder noGop;
  ASSERT_EQ(noGop.Initialize(1920, 1080, 4000000, 30.0f, 0.0f, nullptr), S_OK);
  EXPECT_TRUE(ValuesFor(trace, "ICodecAPI::SetValue", CODECAPI_AVEncMPVGOPSize).empty());
  EXPECT_EQ(ValuesFor(trace, "ICodecAPI::SetValue", CODECAPI_AVEncSliceControlSize),
            (std::vector<std::uint64_t>{8160, 8160}));
}

TEST(TransformConfigurationTest, RateControlFallsBackToCbrWithTheFullRateOnTheType) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.refusedRateControlModes = {1, 4, 2};
  }));
  machine->Trace().Start();
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(320, 240, 4000000, 30.0f, 1.0f, nullptr), S_OK);
  EXPECT_EQ(AverageBitrateOnOutputType(*machine), 4000000u);
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L"rateControl=cbr-fallback"));
  const std::wstring failures = engine.DiagnosticFailures();
  const std::size_t first = failures.find(L"{mode=peak-constrained-vbr}");
  const std::size_t second = failures.find(L"{mode=low-delay-vbr}");
  const std::size_t third = failures.find(L"{mode=unconstrained-vbr}");
  ASSERT_NE(first, std::wstring::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(third, std::wstring::npos);
  EXPECT_EQ(Occurrences(failures, L"Set H.264 VBR rate-control mode failed"), 3u);
}

TEST(TransformConfigurationTest, RefusedMaximumBitrateAbandonsPeakConstrainedVbr) {
  ScopedMachine machine;
  machine->Faults().Fail("ICodecAPI::SetValue", E_INVALIDARG).WithKey(CODECAPI_AVEncCommonMaxBitRate).Times(1);
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(320, 240, 4000000, 30.0f, 1.0f, nullptr), S_OK);
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L"rateControl=low-delay-vbr"));
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(), L"Set peak-constrained VBR maximum bitrate failed"));
}

TEST(TransformConfigurationTest, EncoderWithoutCodecApiKeepsTheDefaultsAndSaysSo) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.offersCodecApi = false; }));
  machine->Trace().Start();
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(320, 240, 4000000, 30.0f, 1.0f, nullptr), S_OK);
  EXPECT_EQ(AverageBitrateOnOutputType(*machine), 2000000u);
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L"rateControl=encoder-default"));
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L"rateControlLast=0x1,"));
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(),
                       L"Query H.264 encoder ICodecAPI failed [HRESULT=0x80004002, "
                       L"name=E_NOINTERFACE] (The object does not support the requested "
                       L"interface.) (occurrences=2)"));
}

TEST(TransformConfigurationTest, StreamChangeIsRenegotiatedWithinTheSameCall) {
  ScopedMachine machine(
      SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.streamChangeBeforeOutputs = {2}; }));
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(64, 64, 1000000, 30.0f, 1.0f, nullptr), S_OK);
  const std::vector<std::uint8_t> bgra(64 * 64 * 4, 90);
  std::vector<QuenlorNative::EncodedFrame> frames;
  for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(engine.EncodeBgra(bgra.data(), 256, frames), S_OK);
  EXPECT_EQ(frames.size(), 4u);
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L"streamChanges=1,"));
}

}  // namespace
