// The output path against the behaviours of real drivers: several types
// offered after a stream change, new stream identifiers, a change on an
// asynchronous transform, incomplete and empty output, a failing event.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::EncoderBehaviour;
using QuenlorEmulation::OfferedOutputType;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr int kSize = 64;
constexpr LUID kGpu{0x1A2B3, 0};

struct EngineRun {
  HRESULT Start() { return engine.Initialize(kSize, kSize, 1000000, 30, 0, nullptr); }
  HRESULT Encode(int index) {
    const Quenlor::BgraBitmap bitmap = DesktopBitmap(kSize, kSize, index);
    return engine.EncodeBgra(const_cast<Quenlor::BgraBitmap&>(bitmap).Pixels(), kSize * 4, frames);
  }
  std::vector<std::uint8_t> Stream() const {
    std::vector<std::uint8_t> stream;
    for (const EncodedFrame& frame : frames) stream.insert(stream.end(), frame.data.begin(), frame.data.end());
    return stream;
  }
  MediaFoundationH264Encoder engine;
  std::vector<EncodedFrame> frames;
};

// Every picture of the run decodes at the encoded size.
void ExpectDecodes(const EngineRun& run, std::size_t pictures) {
  const auto decoded = DecodeH264(run.Stream());
  ASSERT_EQ(decoded.size(), pictures);
  for (const auto& picture : decoded) EXPECT_EQ(picture.width, kSize);
}

OfferedOutputType Offer(std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                        std::optional<std::pair<std::uint32_t, std::uint32_t>> rate,
                        std::optional<std::uint32_t> profile) {
  OfferedOutputType offer;
  offer.frameSize = size;
  offer.frameRate = rate;
  offer.profile = profile;
  return offer;
}

const std::pair<std::uint32_t, std::uint32_t> kOurSize{kSize, kSize};
const std::pair<std::uint32_t, std::uint32_t> kOurRate{30, 1};
constexpr std::uint32_t kOurProfile = 66;  // the first profile this encoder accepts

struct RenegotiationCase {
  const char* name;
  std::vector<OfferedOutputType> offers;
  std::vector<std::uint64_t> scannedIndices;  // GetOutputAvailableType calls after the change
  std::uint32_t setOutputTypeCalls;           // only the chosen type is tried, or the rebuilt one
};
void PrintTo(const RenegotiationCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::uint64_t> Indices(std::uint64_t count) {
  std::vector<std::uint64_t> indices;
  for (std::uint64_t index = 0; index < count; ++index) indices.push_back(index);
  return indices;
}

RenegotiationCase ManyWrongTypes() {
  RenegotiationCase c{"NoMatchAmong128TypesRebuildsTheType", {}, Indices(128), 1};
  for (int index = 0; index < 130; ++index)
    c.offers.push_back(Offer(std::pair{kSize * 2u, kSize * 1u}, kOurRate, kOurProfile));
  return c;
}

class RenegotiationTest : public testing::TestWithParam<RenegotiationCase> {};

TEST_P(RenegotiationTest, TheFirstFittingOfferedTypeIsSetAndEncodingGoesOn) {
  const RenegotiationCase& c = GetParam();
  ScopedMachine machine(SoftwareMachine([&](EncoderDescription& encoder) {
    encoder.behaviour.streamChangeBeforeOutputs = {1};
    encoder.behaviour.changedTypes = c.offers;
  }));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  machine->Trace().Start();
  for (int index = 0; index < 4; ++index) ASSERT_EQ(run.Encode(index), S_OK) << index;
  EXPECT_EQ(machine->Trace().Values("IMFTransform::GetOutputAvailableType"), c.scannedIndices);
  EXPECT_EQ(machine->Trace().Count("IMFTransform::SetOutputType"), c.setOutputTypeCalls);
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(), L"streamChanges=1,"));
  EXPECT_FALSE(Contains(run.engine.DiagnosticFailures(), L"renegotiated")) << run.engine.DiagnosticFailures();
  ExpectDecodes(run, 4);
}

INSTANTIATE_TEST_SUITE_P(
    OfferedTypes, RenegotiationTest,
    testing::Values(
        // Each of the first four differs from the stream in one thing only.
        RenegotiationCase{"WrongSizeRateProfileAndSubtypeAreSkipped",
                          {Offer(std::pair{kSize * 2u, kSize * 1u}, kOurRate, kOurProfile),
                           Offer(kOurSize, std::pair{25u, 1u}, kOurProfile), Offer(kOurSize, kOurRate, 100),
                           [] {
                             OfferedOutputType nv12 = Offer(kOurSize, kOurRate, kOurProfile);
                             nv12.subtype = MFVideoFormat_NV12;
                             return nv12;
                           }(),
                           Offer(kOurSize, kOurRate, kOurProfile), Offer(kOurSize, kOurRate, kOurProfile)},
                          Indices(5),
                          1},
        RenegotiationCase{"OmittedAttributesAreAccepted",
                          {Offer(kOurSize, std::pair{60u, 1u}, std::nullopt),
                           Offer(std::nullopt, std::nullopt, std::nullopt), Offer(kOurSize, kOurRate, kOurProfile)},
                          Indices(2),
                          1},
        RenegotiationCase{
            "SameRateAsAnotherFraction", {Offer(kOurSize, std::pair{60u, 2u}, kOurProfile)}, Indices(1), 1},
        ManyWrongTypes()),
    [](const testing::TestParamInfo<RenegotiationCase>& info) { return std::string(info.param.name); });

TEST(OutputRenegotiationTest, NewStreamIdentifiersAfterAChangeAreReadAndUsed) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.streamIdsNotImplemented = false;
    encoder.behaviour.outputStreamId = 0;
    encoder.behaviour.outputStreamIdAfterChange = 7;
    encoder.behaviour.streamChangeBeforeOutputs = {1};
  }));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  machine->Trace().Start();
  for (int index = 0; index < 4; ++index) ASSERT_EQ(run.Encode(index), S_OK) << run.engine.LastError();
  EXPECT_EQ(machine->Trace().Count("IMFTransform::GetStreamIDs"), 1u);  // read again for the new streams
  EXPECT_EQ(machine->Trace().Values("IMFTransform::GetOutputStreamInfo"), std::vector<std::uint64_t>{7});
  ExpectDecodes(run, 4);
}

TEST(OutputRenegotiationTest, AsynchronousTransformChangesItsStreamAndGoesOn) {
  EncoderDescription hardware = HardwareEncoder(L"GPU Encoder", kGpu);
  hardware.behaviour.streamChangeBeforeOutputs = {1, 3};
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", kGpu)}, {hardware}));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  for (int index = 0; index < 5; ++index) ASSERT_EQ(run.Encode(index), S_OK) << run.engine.LastError();
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(), L"mode=async"));
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(), L"streamChanges=2,"));
  ExpectDecodes(run, 5);
}

TEST(OutputRenegotiationTest, IncompleteOutputIsCollectedInOneCallUpToItsPassLimit) {
  struct Case {
    std::uint32_t outputsPerInput;
    HRESULT expected;
    std::size_t frames;
  };
  for (const Case& c : {Case{3, S_OK, 3}, Case{200, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 128}}) {
    ScopedMachine machine(SoftwareMachine([&](EncoderDescription& encoder) {
      encoder.behaviour.flagsIncompleteOutput = true;
      encoder.behaviour.outputsPerInput = c.outputsPerInput;
    }));
    EngineRun run;
    ASSERT_EQ(run.Start(), S_OK);
    machine->Trace().Start();
    EXPECT_EQ(run.Encode(0), c.expected) << c.outputsPerInput;
    EXPECT_EQ(run.frames.size(), c.frames) << c.outputsPerInput;
    // One pass per sample: the incomplete flag keeps the engine asking within one output call.
    EXPECT_EQ(machine->Trace().Count("IMFTransform::ProcessOutput"), c.frames + (c.expected == S_OK ? 1 : 0));
    EXPECT_EQ(Contains(run.engine.DiagnosticFailures(),
                       L"Process H.264 output buffer iteration limit failed [HRESULT=0x8007000D"),
              FAILED(c.expected));
  }
}

TEST(OutputRenegotiationTest, EmptyOutputSampleEndsTheDrainAndTheFrameFollowsLater) {
  ScopedMachine machine(
      SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.emptySampleBeforeOutputs = {1}; }));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  ASSERT_EQ(run.Encode(0), S_OK);
  ASSERT_EQ(run.Encode(1), S_OK);
  EXPECT_EQ(run.frames.size(), 1u);  // nothing yet: the empty sample is "no output"
  ASSERT_EQ(run.Encode(2), S_OK);
  ASSERT_EQ(run.Encode(3), S_OK);
  EXPECT_EQ(run.frames.size(), 4u);  // the held frame came with the next call; none is lost
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(), L"notAccepting=1,"));
  EXPECT_FALSE(Contains(run.engine.DiagnosticFailures(), L"output")) << run.engine.DiagnosticFailures();
  ExpectDecodes(run, 4);
}

TEST(OutputRenegotiationTest, AnEventWithAFailureStatusFailsTheCallWithThatStatus) {
  // A software encoder: a hardware one would be replaced instead.
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.asynchronous = true;
    encoder.behaviour.errorEventAfterInputs = 2;
    encoder.behaviour.errorEventStatus = E_UNEXPECTED;
  }));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  ASSERT_EQ(run.Encode(0), S_OK);
  EXPECT_EQ(run.Encode(1), E_UNEXPECTED);
  EXPECT_TRUE(Contains(run.engine.DiagnosticFailures(), L"Asynchronous H.264 encoder event failed [HRESULT=0x8000FFFF"))
      << run.engine.DiagnosticFailures();
}

}  // namespace
