// Native capture when something fails: a lost duplication session is built
// again, a capture that cannot be rebuilt or converted is switched off and
// host bitmaps go back to the GPU, and an encoder that dies during a captured
// frame is replaced without losing the frame's time slot.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/MediaFoundationH264Encoder.h"
#include "tests/engine/NativeCaptureHost.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;
using namespace QuenlorTest;

constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0xC00D36B6);

// The capture machine with a second hardware encoder on the monitor's GPU,
// which takes over when the first one fails.
MachineDescription WithSpareEncoder(MachineDescription machine) {
  EncoderDescription spare = machine.encoders.front();
  spare.friendlyName = L"Spare GPU H.264 Encoder";
  spare.clsid.Data3 ^= 0x5A5A;
  spare.behaviour = EncoderDescription{}.behaviour;
  spare.behaviour.providesSamples = true;
  machine.encoders.insert(machine.encoders.begin() + 1, spare);
  return machine;
}

TEST(NativeCaptureFailureTest, ALostDuplicationSessionIsBuiltAgain) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine->Monitors().ChangeMode(0);
  EXPECT_EQ(host.Capture(), 1);
  EXPECT_EQ(HostLastError(host.encoder),
            FailureText(L"Desktop Duplication frame polling / Acquire next Desktop Duplication frame",
                        DXGI_ERROR_ACCESS_LOST));
  EXPECT_TRUE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.Value(L"captureLast"), L"0x887A0026");
  EXPECT_EQ(host.Value(L"captureInit"), L"0x0");
  EXPECT_EQ(host.Value(L"duplicationInit"), L"0x0");
  // The new session delivers the desktop at once.
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.collector.frames.size(), 2u);
  EXPECT_EQ(host.Value(L"capturePolls"), L"3");
  EXPECT_EQ(host.Value(L"captureFrames"), L"2");
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 2u);
}

// A mode change to another resolution: the lost session is built again at
// the new size, and its frames are scaled to the size the host set up.
TEST(NativeCaptureFailureTest, AfterAModeChangeCaptureHasTheNewSizeAndEncodingTheOld) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"captureSize"), L"320x240");
  machine->Monitors().ChangeMode(0, 640, 360);
  EXPECT_EQ(host.Capture(), 1);
  EXPECT_EQ(HostLastError(host.encoder),
            FailureText(L"Desktop Duplication frame polling / Acquire next Desktop Duplication frame",
                        DXGI_ERROR_ACCESS_LOST));
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"captureSize"), L"640x360");
  EXPECT_EQ(host.Value(L"encodeSize"), L"320x240");
  EXPECT_EQ(host.Value(L"captureFrames"), L"2");
  const auto pictures = DecodeH264(host.collector.Stream());
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures.back().width, kCaptureWidth);
  EXPECT_EQ(pictures.back().height, kCaptureHeight);
}

TEST(NativeCaptureFailureTest, WhenNoSessionCanBeBuiltCaptureStopsAndBitmapsGoBackToTheGpu) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine->Monitors().ChangeMode(0);
  machine->Faults().Fail("IDXGIOutput5::DuplicateOutput1", E_ACCESSDENIED).Always();
  machine->Faults().Fail("IDXGIOutput1::DuplicateOutput", DXGI_ERROR_UNSUPPORTED).Always();
  EXPECT_EQ(host.Capture(), DXGI_ERROR_ACCESS_LOST);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Capture native GPU frame", DXGI_ERROR_ACCESS_LOST));
  const std::wstring failures = HostFailures(host.encoder);
  EXPECT_TRUE(
      Contains(failures, FailureText(L"Desktop Duplication frame polling / Acquire next Desktop Duplication frame",
                                     DXGI_ERROR_ACCESS_LOST)))
      << failures;
  EXPECT_TRUE(Contains(failures, FailureText(L"Desktop Duplication initialization / Create IDXGIOutputDuplication",
                                             DXGI_ERROR_UNSUPPORTED)))
      << failures;
  EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.encoder.CaptureBackend(), L"legacy capture");
  EXPECT_EQ(host.Value(L"capture"), L"legacy");
  EXPECT_EQ(host.Value(L"captureLast"), L"0x887A0026");
  EXPECT_EQ(host.Value(L"captureInit"), L"0x887A0004");

  // Off until a second has passed: the next attempt waits (CaptureRestartTest).
  EXPECT_EQ(host.Capture(), kNotInitialized);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Capture frame", kNotInitialized));
  // The bitmap converter is back: host bitmaps are converted on the GPU.
  ASSERT_EQ(host.EncodeBitmap(0), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
  EXPECT_EQ(host.Value(L"gpuFrames"), L"2");
  EXPECT_EQ(host.Value(L"cpuFrames"), L"0");
  EXPECT_EQ(host.Value(L"gpuInit"), L"0x0");
  EXPECT_EQ(host.collector.frames.size(), 2u);
}

// A captured frame that cannot be converted: capture ends, the frame's
// failure is the host's to read, and bitmaps take over on the GPU.
TEST(NativeCaptureFailureTest, AConversionFailureSwitchesCaptureOffAndRestoresTheBitmapConverter) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  ChangeDesktop(*machine);
  machine->Faults().Fail("ID3D11VideoContext::VideoProcessorBlt", E_FAIL);
  EXPECT_EQ(host.Capture(), E_FAIL);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Encode captured H.264 frame", E_FAIL));
  const std::wstring failures = HostFailures(host.encoder);
  EXPECT_TRUE(
      Contains(failures, FailureText(L"Convert captured GPU texture to NV12 / Run D3D11 VideoProcessorBlt", E_FAIL)))
      << failures;
  EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.Value(L"captureLast"), L"0x80004005");
  EXPECT_EQ(host.Value(L"gpuLast"), L"0x80004005");
  EXPECT_EQ(host.Value(L"gpuFallbacks"), L"1");
  EXPECT_EQ(host.Capture(), kNotInitialized);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Capture frame", kNotInitialized));
  ASSERT_EQ(host.EncodeBitmap(1), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
  EXPECT_EQ(host.Value(L"gpuFrames"), L"2");
  EXPECT_EQ(host.collector.frames.size(), 2u);
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 2u);
}

// And when the bitmap converter cannot be made either, bitmaps take the CPU.
TEST(NativeCaptureFailureTest, ABitmapConverterThatCannotBeRestoredLeavesTheCpuPath) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  ChangeDesktop(*machine);
  machine->Faults().Fail("ID3D11VideoContext::VideoProcessorBlt", E_FAIL);
  machine->Faults().Fail("ID3D11VideoDevice::CreateVideoProcessorEnumerator", E_OUTOFMEMORY);
  EXPECT_EQ(host.Capture(), E_FAIL);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Encode captured H.264 frame", E_FAIL));
  const std::wstring failures = HostFailures(host.encoder);
  EXPECT_TRUE(Contains(
      failures, FailureText(L"Legacy D3D11 color converter / Create D3D11 video processor enumerator", E_OUTOFMEMORY)))
      << failures;
  EXPECT_TRUE(Contains(failures, FailureText(L"Restore legacy GPU color conversion / Create D3D11 video processor "
                                             L"enumerator",
                                             E_OUTOFMEMORY)))
      << failures;
  EXPECT_EQ(host.Value(L"gpuInit"), L"0x8007000E");
  ASSERT_EQ(host.EncodeBitmap(1), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"conversion"), L"cpu");
  EXPECT_EQ(host.Value(L"cpuFrames"), L"1");
}

// A backend whose converter cannot be set up is given back at once: a
// duplication left alive would keep its output from every other session of
// the process, and a Graphics Capture session would go on capturing (and
// framing the monitor) for nobody.
struct ConverterFailure {
  const char* name;
  bool graphicsCapture;          // a Windows with Graphics Capture, else Desktop Duplication only
  std::uint32_t failingCall;     // the converter set-ups, counted: the bitmap converter's comes first
  std::uint32_t failures;
  const wchar_t* backend;
  std::uint32_t duplications;    // sessions of the monitor's output alive afterwards
};
void PrintTo(const ConverterFailure& failure, std::ostream* out) { *out << failure.name; }

class CaptureConverterFailureTest : public testing::TestWithParam<ConverterFailure> {};

TEST_P(CaptureConverterFailureTest, TheBackendIsGivenBack) {
  const ConverterFailure& c = GetParam();
  MachineDescription description = CaptureMachine();
  if (c.graphicsCapture) description.osVersion = QuenlorEmulation::OsVersion{};
  // The border shows for every running session: a session left running shows.
  description.graphicsCapture.borderlessAccess = false;
  ScopedMachine machine(description);
  machine->Faults()
      .Fail("ID3D11VideoDevice::CreateVideoProcessorEnumerator", E_OUTOFMEMORY)
      .FromCall(c.failingCall)
      .Times(c.failures);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  EXPECT_EQ(host.encoder.CaptureBackend(), c.backend);
  EXPECT_EQ(machine->Monitors().Read(0).duplications, c.duplications);
  EXPECT_EQ(machine->Monitors().Read(0).captureBorders, 0u);
  EXPECT_EQ(host.Value(L"duplicationApi"), c.duplications == 0 ? L"none" : L"DuplicateOutput1");
  EXPECT_TRUE(Contains(HostFailures(host.encoder),
                       FailureText(L"Create D3D11 video processor enumerator", E_OUTOFMEMORY)))
      << HostFailures(host.encoder);
}

INSTANTIATE_TEST_SUITE_P(
    NativeCapture, CaptureConverterFailureTest,
    testing::Values(ConverterFailure{"DuplicationsConverter", false, 2, 1, L"legacy capture", 0},
                    ConverterFailure{"GraphicsCapturesConverter", true, 2, 1, L"Desktop Duplication", 1},
                    ConverterFailure{"BothConverters", true, 2, 2, L"legacy capture", 0}),
    [](const testing::TestParamInfo<ConverterFailure>& info) { return std::string(info.param.name); });

TEST(NativeCaptureFailureTest, AnEncoderThatDiesDuringACapturedFrameIsReplacedAndTheTimeSlotReused) {
  MachineDescription description = WithSpareEncoder(CaptureMachine());
  description.encoders.front().behaviour.eventsFailAfterInputs = 2;
  description.encoders.front().behaviour.eventFailure = E_UNEXPECTED;
  ScopedMachine machine(description);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  machine->Trace().Start();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  ChangeDesktop(*machine);
  // The second frame goes in, then the encoder's events fail: it is replaced,
  // and the frame is not encoded again.
  EXPECT_EQ(host.Capture(), 1);
  EXPECT_TRUE(StartsWith(HostLastError(host.encoder), FailureText(L"Hardware H.264 encoder failed", E_UNEXPECTED)))
      << HostLastError(host.encoder);
  EXPECT_TRUE(Contains(HostFailures(host.encoder),
                       FailureText(L"Pump asynchronous H.264 events after captured texture input", E_UNEXPECTED)));
  EXPECT_EQ(host.encoder.EncoderName(), L"Spare GPU H.264 Encoder [Quenlor Virtual Discrete GPU]");
  ASSERT_TRUE(host.encoder.IsNativeCaptureActive());
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  // The lost frame's time stamp goes to the next captured frame.
  EXPECT_EQ(machine->Trace().Values("IMFSample::SetSampleTime"),
            (std::vector<std::uint64_t>{0, kCaptureFrameDuration, kCaptureFrameDuration, 2 * kCaptureFrameDuration}));
  ASSERT_EQ(host.collector.frames.size(), 3u);
  EXPECT_EQ(host.collector.frames[1].type, Quenlor::Encoder::FrameType::IDR);
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 3u);
}

// The bitmap that recovery encodes again, on a stream with a monitor: it
// goes through the CPU, and the new encoder's capture works at once.
TEST(NativeCaptureFailureTest, ABitmapEncodedAgainByRecoveryLeavesCaptureWorking) {
  MachineDescription description = WithSpareEncoder(CaptureMachine());
  description.encoders.front().behaviour.failsInputFrom = 1;
  ScopedMachine machine(description);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.EncodeBitmap(0), 0) << HostLastError(host.encoder);
  ASSERT_EQ(host.EncodeBitmap(1), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.encoder.EncoderName(), L"Spare GPU H.264 Encoder [Quenlor Virtual Discrete GPU]");
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
  EXPECT_EQ(host.Value(L"gpuFallbacks"), L"0");
  ASSERT_TRUE(host.encoder.IsNativeCaptureActive());
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"gpuFrames"), L"1");
  EXPECT_EQ(host.collector.frames.size(), 3u);
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 3u);
}

// A GPU encoder that stops asking for input: captured frames are dropped
// while their time passes, and the fifth silent one replaces the encoder.
TEST(NativeCaptureFailureTest, AnEncoderThatStopsAskingForInputIsReplaced) {
  MachineDescription description = WithSpareEncoder(CaptureMachine());
  description.encoders.front().behaviour.requestsInputFor = 1;
  ScopedMachine machine(description);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  machine->Trace().Start();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  for (int call = 1; call <= 5; ++call) {
    if (call == 5) machine->Clock().Advance(2000);  // two seconds without an event
    ChangeDesktop(*machine);
    EXPECT_EQ(host.Capture(), 1) << call;
  }
  EXPECT_TRUE(Contains(HostFailures(host.encoder), FailureText(L"Wait for asynchronous captured-texture input request",
                                                               HRESULT_FROM_WIN32(ERROR_TIMEOUT))));
  EXPECT_EQ(host.encoder.EncoderName(), L"Spare GPU H.264 Encoder [Quenlor Virtual Discrete GPU]");
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(machine->Trace().Values("IMFSample::SetSampleTime"),
            (std::vector<std::uint64_t>{0, 5 * kCaptureFrameDuration}));
  EXPECT_EQ(host.collector.frames.size(), 2u);
}

TEST(NativeCaptureFailureTest, AfterASwitchToSoftwareCaptureStaysOff) {
  MachineDescription description = CaptureMachine();
  description.encoders.front().behaviour.eventsFailAfterInputs = 1;
  ScopedMachine machine(description);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  // Without its adapter the GPU encoder is not listed: recovery ends on the software encoder.
  machine->Faults()
      .Fail("MFTEnumEx", E_FAIL)
      .WithValue(MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER);
  EXPECT_EQ(host.Capture(), 1);
  EXPECT_FALSE(host.encoder.IsHardwareAccelerated()) << host.encoder.EncoderName();
  EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.Value(L"captureInit"), L"0x1");
  EXPECT_EQ(host.Capture(), kNotInitialized);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Capture frame", kNotInitialized));
  ASSERT_EQ(host.EncodeBitmap(0), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.collector.frames.size(), 1u);
}

// Captured samples the encoder refuses (MF_E_NOTACCEPTING) are its answer,
// not a failure of capture or of the encoder: capture stays on, the same
// encoder goes on without a new key frame, and each refused sample's surface
// comes back, so more refusals in a row than the pool has surfaces still
// leave one for the next frame.
TEST(NativeCaptureFailureTest, RefusedCapturedSamplesKeepCaptureTheEncoderAndTheSurfaces) {
  // A spare encoder, so that a recovery the refusals must not start would show.
  ScopedMachine machine(WithSpareEncoder(CaptureMachine()));
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  const std::wstring encoderName = host.encoder.EncoderName();
  machine->Faults().Fail("IMFTransform::ProcessInput", MF_E_NOTACCEPTING).Times(10);
  for (int refusal = 1; refusal <= 10; ++refusal) {
    ChangeDesktop(*machine);
    EXPECT_EQ(host.Capture(), MF_E_NOTACCEPTING) << refusal;
    EXPECT_TRUE(host.encoder.IsNativeCaptureActive()) << refusal;
  }
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Encode captured H.264 frame", MF_E_NOTACCEPTING));
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.encoder.EncoderName(), encoderName);
  EXPECT_FALSE(Contains(HostFailures(host.encoder), L"Hardware H.264 encoder failed")) << HostFailures(host.encoder);
  EXPECT_EQ(host.Value(L"pendingSurfaces"), L"0");
  EXPECT_EQ(host.Value(L"gpuFrames"), L"2");
  ASSERT_EQ(host.collector.frames.size(), 2u);
  EXPECT_EQ(host.collector.frames[1].type, Quenlor::Encoder::FrameType::P);
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 2u);
}

// With nothing new to encode the call still drains the encoder; an encoder
// failing there is replaced too, while an allocation failure is only reported.
TEST(NativeCaptureFailureTest, DrainingWithoutANewFrame) {
  ScopedMachine machine(WithSpareEncoder(CaptureMachine()));
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine->Faults().Fail("IMFMediaEventGenerator::GetEvent", E_UNEXPECTED);
  EXPECT_EQ(host.Capture(), 1);
  EXPECT_TRUE(StartsWith(HostLastError(host.encoder), FailureText(L"Hardware H.264 encoder failed", E_UNEXPECTED)));
  EXPECT_EQ(host.encoder.EncoderName(), L"Spare GPU H.264 Encoder [Quenlor Virtual Discrete GPU]");
  ASSERT_TRUE(host.encoder.IsNativeCaptureActive());
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);  // the new session's first frame

  machine->Faults().Fail("IMFMediaEventGenerator::GetEvent", E_OUTOFMEMORY);
  EXPECT_EQ(host.Capture(), E_OUTOFMEMORY);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Drain captured H.264 output", E_OUTOFMEMORY));
  EXPECT_EQ(host.encoder.EncoderName(), L"Spare GPU H.264 Encoder [Quenlor Virtual Discrete GPU]");
  EXPECT_TRUE(host.encoder.IsNativeCaptureActive());
}

}  // namespace
