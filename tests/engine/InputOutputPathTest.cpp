// Frames through the engine: time stamps, key frames, input credit of
// asynchronous encoders, refusals, and every framing an encoder may emit.
#include <gtest/gtest.h>

#include <ostream>

#include "bitstream/AnnexB.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::EncodedFraming;
using QuenlorEmulation::InBandHeaders;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::EncodedFrameKind;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr LUID kGpu{0x1A2B3, 0};

class EngineRun {
 public:
  explicit EngineRun(int width = 64, int height = 64) : width_(width), height_(height) {}
  HRESULT Start(float fps = 30, float keyint = 0) {
    return engine.Initialize(width_, height_, 1000000, fps, keyint, nullptr);
  }
  HRESULT Encode(int index) {
    const Quenlor::BgraBitmap bitmap = DesktopBitmap(width_, height_, index);
    return engine.EncodeBgra(const_cast<Quenlor::BgraBitmap&>(bitmap).Pixels(), width_ * 4, frames);
  }
  std::vector<std::uint8_t> Stream() const {
    std::vector<std::uint8_t> stream;
    for (const EncodedFrame& frame : frames) stream.insert(stream.end(), frame.data.begin(), frame.data.end());
    return stream;
  }
  MediaFoundationH264Encoder engine;
  std::vector<EncodedFrame> frames;

 private:
  int width_;
  int height_;
};

TEST(InputPathTest, TimeStampsAdvanceByTheTruncatedFrameDuration) {
  ScopedMachine machine;
  EngineRun run;
  ASSERT_EQ(run.Start(29.97f), S_OK);
  machine->Trace().Start();
  for (int index = 0; index < 11; ++index) ASSERT_EQ(run.Encode(index), S_OK);
  // Only the engine's calls are traced: the times of its input samples, index x 333,667.
  const auto inputs = machine->Trace().Values("IMFSample::SetSampleTime");
  ASSERT_EQ(inputs.size(), 11u);
  EXPECT_EQ(inputs[1], 333667u);
  EXPECT_EQ(inputs[10], 3336670u);
}

TEST(InputPathTest, KeyFramesAreRequestedOnScheduleAndOnDemand) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  EngineRun run;
  ASSERT_EQ(run.Start(30, 0.1f), S_OK);  // every 3rd frame
  machine->Trace().Start();
  for (int index = 0; index < 7; ++index) {
    if (index == 4) {
      ASSERT_EQ(run.engine.ForceKeyFrame(), S_OK);
    }
    ASSERT_EQ(run.Encode(index), S_OK);
  }
  std::vector<std::size_t> requested;
  std::size_t inputs = 0;
  for (const auto& call : machine->Trace().Calls()) {
    if (call.call == "IMFTransform::ProcessInput") ++inputs;
    if (call.call == "ICodecAPI::SetValue" && call.key && *call.key == CODECAPI_AVEncVideoForceKeyFrame) {
      requested.push_back(inputs);  // the request precedes input number `inputs`
    }
  }
  EXPECT_EQ(requested, (std::vector<std::size_t>{0, 3, 4, 6}));
  ASSERT_EQ(run.frames.size(), 7u);
  for (const std::size_t key : {0u, 3u, 4u, 6u}) EXPECT_EQ(run.frames[key].kind, EncodedFrameKind::Idr) << key;
  EXPECT_EQ(run.frames[1].kind, EncodedFrameKind::Predicted);
}

TEST(InputPathTest, RefusedInputIsDrainedAndOfferedOnceMore) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  machine->Faults().Fail("IMFTransform::ProcessInput", MF_E_NOTACCEPTING).Times(1);
  ASSERT_EQ(run.Encode(0), S_OK);
  EXPECT_EQ(run.frames.size(), 1u);
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(), L"processInput=2, notAccepting=1,"));

  machine->Faults().Fail("IMFTransform::ProcessInput", E_FAIL).Times(1);
  EXPECT_EQ(run.Encode(1), E_FAIL);
  EXPECT_TRUE(StartsWith(run.engine.LastError(), L"Encode H.264 frame failed [HRESULT=0x80004005"));
  EXPECT_TRUE(Contains(run.engine.DiagnosticFailures(), L"Process H.264 encoder input sample failed"));
  EXPECT_TRUE(Contains(run.engine.DiagnosticFailures(), L"Submit H.264 encoder input sample failed"));
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(), L"pendingSurfaces=0,"));  // the refused sample's entry is gone
}

// Silence is time without any event while the host waits for input: the
// frames before are only dropped, however many calls there are.
TEST(InputPathTest, SilentAsynchronousHardwareEncoderIsGivenUpAfterTwoSecondsWithoutAnEvent) {
  EncoderDescription silent = HardwareEncoder(L"Silent", kGpu);
  silent.behaviour.requestsInputFor = 0;
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", kGpu)}, {silent}));
  machine->Clock().Set(5000);
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  ASSERT_TRUE(run.engine.IsHardwareAccelerated());
  for (int index = 0; index < 6; ++index) EXPECT_EQ(run.Encode(index), S_OK);
  machine->Clock().Advance(1999);
  EXPECT_EQ(run.Encode(6), S_OK);
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(), L"noInputTicks=7, droppedFrames=7,"));
  EXPECT_EQ(HostFailures(run.engine), L"");
  // The call recovers onto the next encoder instead of failing.
  machine->Clock().Advance(1);
  EXPECT_EQ(run.Encode(7), S_OK);
  EXPECT_TRUE(StartsWith(run.engine.LastError(), L"Hardware H.264 encoder failed failed [HRESULT=0x800705B4]"));
  EXPECT_TRUE(Contains(run.engine.DiagnosticFailures(),
                       L"Wait for asynchronous H.264 input request failed [HRESULT=0x800705B4]"));
}

TEST(InputPathTest, SilentAsynchronousSoftwareEncoderOnlyDropsFrames) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.asynchronous = true;
    encoder.behaviour.requestsInputFor = 2;
  }));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  for (int index = 0; index < 10; ++index) EXPECT_EQ(run.Encode(index), S_OK);
  EXPECT_EQ(run.frames.size(), 2u);
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(), L"submitted=2,"));
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(), L"noInputTicks=8,"));
}

TEST(InputPathTest, InputBufferFollowsTheEncodersSizeAndAlignment) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.inputSize = 100000;
    encoder.behaviour.inputAlignment = 64;
  }));
  machine->Trace().Start();
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  ASSERT_EQ(run.Encode(0), S_OK);
  // The platform takes the alignment minus one; a stream's cbAlignment is a byte count.
  EXPECT_EQ(machine->Trace().Values("MFCreateAlignedMemoryBuffer"), std::vector<std::uint64_t>{63});
  EXPECT_EQ(machine->Trace().Values("IMFMediaBuffer::SetCurrentLength").front(), 64u * 64 * 3 / 2);
}

struct FramingCase {
  const char* name;
  EncodedFraming framing;
  InBandHeaders inBand;
  bool sequenceHeaderInType;
};
// Test names and failure lines show the case, not its bytes.
void PrintTo(const FramingCase& testCase, std::ostream* out) { *out << testCase.name; }

class OutputFramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(OutputFramingTest, EveryFrameIsCanonicalWithHeadersInFrontOfKeyFrames) {
  const FramingCase& c = GetParam();
  ScopedMachine machine(SoftwareMachine([&](EncoderDescription& encoder) {
    encoder.behaviour.framing = c.framing;
    encoder.behaviour.inBandHeaders = c.inBand;
    encoder.behaviour.sequenceHeaderInType = c.sequenceHeaderInType;
  }));
  EngineRun run(160, 96);
  ASSERT_EQ(run.Start(30, 0.1f), S_OK);
  for (int index = 0; index < 6; ++index) ASSERT_EQ(run.Encode(index), S_OK);
  ASSERT_EQ(run.frames.size(), 6u);
  for (std::size_t index = 0; index < run.frames.size(); ++index) {
    const auto& frame = run.frames[index];
    ASSERT_GE(frame.data.size(), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.data.begin(), frame.data.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 0, 1}));
    std::vector<std::uint8_t> again;
    QuenlorNative::NormalizeH264ToAnnexB(frame.data.data(), static_cast<std::uint32_t>(frame.data.size()), again);
    EXPECT_EQ(again, frame.data) << "frame " << index << " is not canonical";
    const auto summary = QuenlorNative::InspectAnnexB(frame.data);
    const bool key = index % 3 == 0;
    EXPECT_EQ(frame.kind, key ? EncodedFrameKind::Idr : EncodedFrameKind::Predicted) << index;
    // Key frames always carry SPS and PPS; other frames never get them added.
    EXPECT_EQ(summary.hasSps && summary.hasPps, key) << index;
  }
  const auto pictures = DecodeH264(run.Stream());
  ASSERT_EQ(pictures.size(), 6u);
  EXPECT_EQ(pictures[0].colorTransfer, 13);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, OutputFramingTest,
    testing::Values(
        FramingCase{"AnnexB", EncodedFraming::AnnexB, InBandHeaders::SpsAndPps, true},
        FramingCase{"ThreeByteStartCodes", EncodedFraming::AnnexBThreeByte, InBandHeaders::SpsAndPps, true},
        FramingCase{"LengthPrefixed", EncodedFraming::LengthPrefixed, InBandHeaders::SpsAndPps, true},
        FramingCase{"HeadersOnlyInTheType", EncodedFraming::AnnexB, InBandHeaders::None, true},
        FramingCase{"LengthPrefixedHeadersOnlyInTheType", EncodedFraming::LengthPrefixed, InBandHeaders::None, true},
        // A key frame missing one of the two gets the sequence header too.
        FramingCase{"OnlyTheSpsInBand", EncodedFraming::AnnexB, InBandHeaders::SpsOnly, true},
        FramingCase{"OnlyThePpsInBand", EncodedFraming::LengthPrefixed, InBandHeaders::PpsOnly, true}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(OutputPathTest, EncoderProvidedAndCallerAllocatedSamplesBothWork) {
  for (const bool provides : {false, true}) {
    ScopedMachine machine(
        SoftwareMachine([&](EncoderDescription& encoder) { encoder.behaviour.providesSamples = provides; }));
    machine->Trace().Start();
    EngineRun run;
    ASSERT_EQ(run.Start(), S_OK);
    ASSERT_EQ(run.Encode(0), S_OK);
    EXPECT_EQ(run.frames.size(), 1u);
    // The engine allocates output buffers only for encoders that do not: one
    // for the frame and one for the pass that finds the encoder needs input.
    EXPECT_EQ(machine->Trace().Values("MFCreateMemoryBuffer").size(), provides ? 1u : 3u) << provides;
  }
}

TEST(OutputPathTest, CleanPointWithoutIdrIsIntraAndGetsTheSequenceHeader) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.keyFramesAsIntra = true;
    encoder.behaviour.inBandHeaders = InBandHeaders::None;
  }));
  EngineRun run(160, 96);
  ASSERT_EQ(run.Start(), S_OK);
  for (int index = 0; index < 4; ++index) {
    if (index == 2) {
      ASSERT_EQ(run.engine.ForceKeyFrame(), S_OK);
    }
    ASSERT_EQ(run.Encode(index), S_OK);
  }
  ASSERT_EQ(run.frames.size(), 4u);
  EXPECT_EQ(run.frames[0].kind, EncodedFrameKind::Idr);
  EXPECT_EQ(run.frames[2].kind, EncodedFrameKind::Intra);
  const auto intra = QuenlorNative::InspectAnnexB(run.frames[2].data);
  EXPECT_TRUE(intra.hasSps && intra.hasPps && !intra.hasIdr);
  const auto predicted = QuenlorNative::InspectAnnexB(run.frames[3].data);
  EXPECT_FALSE(predicted.hasSps || predicted.hasPps);
  EXPECT_EQ(DecodeH264(run.Stream()).size(), 4u);
}

TEST(OutputPathTest, DrainStopsAtItsIterationLimit) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.outputsPerInput = 200; }));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  EXPECT_EQ(run.Encode(0), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  EXPECT_EQ(run.frames.size(), 128u);
  EXPECT_TRUE(Contains(run.engine.DiagnosticFailures(),
                       L"Drain synchronous H.264 output iteration limit failed [HRESULT=0x800705B4]"));
}

TEST(OutputPathTest, EventPumpHandles128EventsAtATimeAndCountsAtMost128Requests) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.asynchronous = true;
    encoder.behaviour.initialInputRequests = 200;
  }));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  // The input is refused once, so the first call pumps only before it.
  machine->Faults().Fail("IMFTransform::ProcessInput", E_OUTOFMEMORY).Times(1);
  EXPECT_EQ(run.Encode(0), E_OUTOFMEMORY);
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(),
                       L"events=128, needInputEvents=128, haveOutputEvents=0, pendingInput=128,"));
  // The next call takes the other 72 before its input, then the output and the next request.
  EXPECT_EQ(run.Encode(1), S_OK);
  EXPECT_TRUE(Contains(run.engine.DiagnosticState(),
                       L"events=202, needInputEvents=201, haveOutputEvents=1, pendingInput=128,"));
  EXPECT_EQ(run.frames.size(), 1u);
}

TEST(OutputPathTest, CollectionFailuresNameTheirStep) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  machine->Faults().Fail("IMFSample::ConvertToContiguousBuffer", E_OUTOFMEMORY).Times(1);
  EXPECT_EQ(run.Encode(0), E_OUTOFMEMORY);
  const std::wstring failures = run.engine.DiagnosticFailures();
  EXPECT_TRUE(Contains(failures, L"Convert H.264 output sample to contiguous buffer failed [HRESULT=0x8007000E"));
  EXPECT_TRUE(Contains(failures, L"Drain synchronous H.264 output failed"));
}

}  // namespace
