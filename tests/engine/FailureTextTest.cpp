// Every step of the engine that can fail says so in its own words where the
// host looks (LastError, DiagnosticFailures): one row per step, the fault
// injected by the machine's fault plan, the engine driven through its public
// operations only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>

#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

// Rows name only what differs from the defaults of their fields.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr LUID kGpu{0x6B6B, 0};
// The n-th call of a fault that stands for "the last such call the phase makes".
constexpr std::uint32_t kLastCall = 0;

// Which public operation meets the fault.
enum class Phase {
  Setup,                // Initialize
  Encode,               // EncodeBgra after a successful Initialize
  Restart,              // a second Initialize, which first tears the running transform down
  Shutdown,             // Shutdown after a successful Initialize
  EncodeBeforeSetup,    // EncodeBgra without Initialize
  KeyFrameBeforeSetup,  // ForceKeyFrame without Initialize
  Capture,              // EncodeCapturedFrame after a successful Initialize
  Flush,                // Flush after a successful Initialize
  FlushBeforeSetup,     // Flush without Initialize
  EncodeAfterFlush,     // EncodeBgra after Initialize, the frames before and a Flush
};

struct Fault {
  const char* call = nullptr;          // none: the machine itself makes the step fail
  const GUID* key = nullptr;           // only calls with this key (attribute, property, interface)
  std::optional<std::uint64_t> value;  // only calls with this integer argument (a message)
  std::uint32_t nth = 1;               // counted from the start of the phase; kLastCall: its last such call
  std::uint32_t times = 1;             // 0: every call from the n-th on
  HRESULT result = E_FAIL;
};

struct TextCase {
  const char* name;
  MachineDescription (*machine)() = &MachineDescription::SoftwareOnly;
  Phase phase = Phase::Setup;
  Fault fault;
  Fault second;
  HRESULT expected = S_OK;        // what the phase's operation returns
  const wchar_t* text = nullptr;  // the failed step the host sees
  HRESULT code = 0;               // the step's code; 0: the fault's result
  int frames = 1;                 // encode phase: frames encoded with the fault set; the last one's result counts
  int framesBefore = 0;           // encode phase: frames encoded before the fault is set
  float keyFrameSeconds = 0;
  std::int32_t stride = 0;  // 0: the bitmap's own
  bool onMonitor = false;   // Initialize for the first monitor rather than none
};

void PrintTo(const TextCase& textCase, std::ostream* out) { *out << textCase.name; }

MachineDescription Hardware() {
  return MachineWith({GpuAdapter(L"Text GPU", kGpu)}, {HardwareEncoder(L"Text Encoder", kGpu)});
}
MachineDescription SoftwareAsync() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.asynchronous = true; });
}
// The preferred software encoder cannot be created by its class id, so the
// engine enumerates software encoders and activates one.
MachineDescription EnumeratedSoftware() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.createdByClsid = false; });
}
MachineDescription StreamChangeBeforeSecondOutput() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.streamChangeBeforeOutputs = {1}; });
}
template <const GUID* Property>
MachineDescription Refusing() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.refusedCodecProperties = {*Property}; });
}

MachineDescription TwoInputStreams() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.inputStreams = 2; });
}
MachineDescription WithStreamIds() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.streamIdsNotImplemented = false; });
}
MachineDescription HighProfileOnly() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.acceptedProfiles = {100}; });
}
MachineDescription RejectingAspectRatio() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.rejectsPixelAspectRatio = true; });
}
MachineDescription RejectingOptionalInput() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.rejectsOptionalInputAttributes = true; });
}
MachineDescription WithoutCodecApi() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.offersCodecApi = false; });
}
MachineDescription OversizedInputBuffers() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.inputSize = 67108865; });
}
MachineDescription OversizedOutputBuffers() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.outputSize = 67108865; });
}
MachineDescription RefusingEveryRateControlMode() {
  return SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.refusedRateControlModes = {
        eAVEncCommonRateControlMode_CBR, eAVEncCommonRateControlMode_PeakConstrainedVBR,
        eAVEncCommonRateControlMode_UnconstrainedVBR, eAVEncCommonRateControlMode_LowDelayVBR};
  });
}
MachineDescription RefusingPeakConstrainedVbr() {
  return SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.refusedRateControlModes = {eAVEncCommonRateControlMode_PeakConstrainedVBR};
  });
}
MachineDescription SilentHardware() {
  EncoderDescription silent = HardwareEncoder(L"Silent", kGpu);
  silent.behaviour.requestsInputFor = 0;
  return MachineWith({GpuAdapter(L"Text GPU", kGpu)}, {silent});
}
// A driver's encoder: its events come from its own thread, some 10 ms after
// the picture (well within the engine's wait of a frame interval), so the
// engine waits for them.
MachineDescription WorkerHardware() {
  EncoderDescription encoder = HardwareEncoder(L"Worker", kGpu);
  encoder.behaviour.encodesOnWorkerThread = true;
  encoder.behaviour.encodeMicrosecondsAt1080p = 10000u * (1920u * 1080u) / (64u * 48u);
  return MachineWith({GpuAdapter(L"Text GPU", kGpu)}, {encoder});
}
// A driver that never says its drain is complete.
MachineDescription EndlessDrain() {
  return SoftwareMachine([](EncoderDescription& encoder) {
    encoder.asynchronous = true;
    encoder.behaviour.completesDrain = false;
  });
}
MachineDescription FailingEventAfterSecondInput() {
  return SoftwareMachine([](EncoderDescription& encoder) {
    encoder.asynchronous = true;
    encoder.behaviour.errorEventAfterInputs = 2;
  });
}
MachineDescription AlwaysIncomplete() {
  return SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.flagsIncompleteOutput = true;
    encoder.behaviour.outputsPerInput = 200;
  });
}
MachineDescription EmptyFirstSample() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.emptySampleBeforeOutputs = {0}; });
}
template <std::size_t Size, std::uint8_t... Bytes>
MachineDescription TypeSequenceHeader() {
  return SoftwareMachine([](EncoderDescription& encoder) {
    std::vector<std::uint8_t> header{Bytes...};
    header.resize(std::max(header.size(), Size));
    encoder.behaviour.typeSequenceHeader = header;
  });
}
MachineDescription EndlessOutput() {
  return SoftwareMachine([](EncoderDescription& encoder) { encoder.behaviour.outputsPerInput = 200; });
}

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class Scenario {
 public:
  Scenario(const TextCase& textCase, VirtualMachine& machine) : case_(textCase), machine_(machine) {}

  // Everything before the fault.
  void Prepare() {
    const bool needsSetup = case_.phase == Phase::Encode || case_.phase == Phase::Restart ||
                            case_.phase == Phase::Shutdown || case_.phase == Phase::Capture ||
                            case_.phase == Phase::Flush || case_.phase == Phase::EncodeAfterFlush;
    if (needsSetup) {
      ASSERT_EQ(Initialize(), S_OK);
    }
    for (int index = 0; index < case_.framesBefore; ++index) ASSERT_EQ(Encode(index), S_OK);
    if (case_.phase == Phase::EncodeAfterFlush) {
      ASSERT_EQ(engine.Flush(frames), S_OK);
    }
  }

  // The phase itself.
  HRESULT Run() {
    switch (case_.phase) {
      case Phase::Setup:
      case Phase::Restart:
        return Initialize();
      case Phase::Encode: {
        HRESULT result = S_OK;
        // A second of the machine's clock between frames, for the steps that wait on time.
        for (int index = 0; index < case_.frames; ++index) {
          if (index > 0) machine_.Clock().Advance(1000);
          result = Encode(case_.framesBefore + index);
        }
        return result;
      }
      case Phase::Shutdown:
        engine.Shutdown();
        return S_OK;
      case Phase::EncodeBeforeSetup:
        return Encode(0);
      case Phase::KeyFrameBeforeSetup:
        return engine.ForceKeyFrame();
      case Phase::Capture:
        return engine.EncodeCapturedFrame(frames);
      case Phase::Flush:
      case Phase::FlushBeforeSetup:
        return engine.Flush(frames);
      case Phase::EncodeAfterFlush:
        return Encode(case_.framesBefore);
    }
    return E_UNEXPECTED;
  }

  MediaFoundationH264Encoder engine;
  std::vector<EncodedFrame> frames;

 private:
  HRESULT Initialize() {
    const HMONITOR monitor = case_.onMonitor ? machine_.MonitorHandle(0, 0) : nullptr;
    return engine.Initialize(kWidth, kHeight, 1000000, 30, case_.keyFrameSeconds, monitor);
  }
  HRESULT Encode(int index) {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth, kHeight, index);
    return engine.EncodeBgra(bitmap.Pixels(), case_.stride != 0 ? case_.stride : bitmap.Stride(), frames);
  }

  const TextCase& case_;
  VirtualMachine& machine_;
};

bool Matches(const QuenlorEmulation::TracedCall& call, const Fault& fault) {
  return call.call == fault.call && (fault.key == nullptr || (call.key && *call.key == *fault.key)) &&
         (!fault.value || call.value == fault.value);
}

// How many calls matching `fault` the phase makes when nothing fails.
std::uint32_t CallsInPhase(const TextCase& textCase, const Fault& fault) {
  ScopedMachine machine(textCase.machine());
  Scenario scenario(textCase, *machine);
  scenario.Prepare();
  machine->Trace().Start();
  scenario.Run();
  std::uint32_t count = 0;
  for (const auto& call : machine->Trace().Calls()) count += Matches(call, fault) ? 1 : 0;
  return count;
}

void Arm(const TextCase& textCase, const Fault& fault, VirtualMachine& machine) {
  if (fault.call == nullptr) return;
  auto& rule = machine.Faults().Fail(fault.call, fault.result);
  if (fault.key != nullptr) rule.WithKey(*fault.key);
  if (fault.value) rule.WithValue(*fault.value);
  rule.FromCall(fault.nth != kLastCall ? fault.nth : CallsInPhase(textCase, fault));
  if (fault.times == 0) {
    rule.Always();
  } else {
    rule.Times(fault.times);
  }
}

std::wstring Hex(HRESULT code) {
  std::wostringstream text;
  text << std::uppercase << std::hex << static_cast<std::uint32_t>(code);
  return text.str();
}

class FailureTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(FailureTextTest, TheHostSeesTheFailedStep) {
  const TextCase& c = GetParam();
  ScopedMachine machine(c.machine());
  Scenario scenario(c, *machine);
  ASSERT_NO_FATAL_FAILURE(scenario.Prepare());
  Arm(c, c.fault, *machine);
  Arm(c, c.second, *machine);
  EXPECT_EQ(Hex(scenario.Run()), Hex(c.expected));
  const HRESULT code = c.code != 0 ? c.code : c.fault.result;
  const std::wstring step = std::wstring(c.text) + L" failed [HRESULT=0x" + Hex(code);
  const std::wstring failures = HostFailures(scenario.engine);
  const std::wstring lastError = HostLastError(scenario.engine);
  EXPECT_TRUE(Contains(failures, step)) << std::string(step.begin(), step.end())
                                        << "\nnot in: " << std::string(failures.begin(), failures.end());
  // A failing call leaves its outermost step as the last error; a call that
  // recovered leaves none or the reason it could not use hardware.
  if (FAILED(c.expected)) {
    EXPECT_FALSE(lastError.empty());
  }
}

std::string CaseName(const testing::TestParamInfo<TextCase>& info) { return info.param.name; }

// Set-up: start, selection of an encoder, its activation.
INSTANTIATE_TEST_SUITE_P(
    Setup, FailureTextTest,
    testing::Values(
        TextCase{
            .name = "ComApartment", .fault = {.call = "CoInitializeEx"}, .expected = E_FAIL, .text = L"CoInitializeEx"},
        TextCase{
            .name = "MediaFoundationStart", .fault = {.call = "MFStartup"}, .expected = E_FAIL, .text = L"MFStartup"},
        TextCase{.name = "NoMFTEnum2",
                 .machine =
                     [] {
                       MachineDescription machine = Hardware();
                       machine.RemoveExport(L"mfplat.dll", "MFTEnum2");
                       return machine;
                     },
                 .text = L"Resolve MFTEnum2 for adapter-specific encoder enumeration",
                 .code = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
        TextCase{.name = "DxgiFactory",
                 .fault = {.call = "CreateDXGIFactory1"},
                 .text = L"Create DXGI factory for hardware encoders"},
        TextCase{.name = "EnumerateAdapters",
                 .fault = {.call = "IDXGIFactory1::EnumAdapters1"},
                 .text = L"Enumerate DXGI adapters for hardware encoders"},
        TextCase{.name = "AdapterDescription",
                 .fault = {.call = "IDXGIAdapter1::GetDesc1"},
                 .text = L"Read DXGI adapter description"},
        TextCase{.name = "MatchMonitor",
                 .machine = &Hardware,
                 .fault = {.call = "IDXGIAdapter::EnumOutputs"},
                 .text = L"Match DXGI adapter to capture monitor",
                 .onMonitor = true},
        TextCase{.name = "AdapterEnumerationAttributes",
                 .machine = &Hardware,
                 .fault = {.call = "MFCreateAttributes"},
                 .text = L"Create adapter-specific MFT enumeration attributes"},
        TextCase{.name = "AdapterLuid",
                 .machine = &Hardware,
                 .fault = {.call = "IMFAttributes::SetBlob", .key = &MFT_ENUM_ADAPTER_LUID},
                 .text = L"Set adapter LUID for MFT enumeration"},
        TextCase{.name = "EnumerateOnAdapter",
                 .machine = &Hardware,
                 .fault = {.call = "MFTEnum2"},
                 .text = L"Enumerate adapter-specific hardware H.264 encoders"},
        TextCase{.name = "EnumerateUnrestricted",
                 .fault = {.call = "MFTEnumEx"},
                 .text = L"Enumerate unrestricted hardware H.264 encoders"},
        TextCase{.name = "NoHardwareEncoder",
                 .text = L"Enumerate hardware H.264 encoders",
                 .code = MF_E_TOPO_CODEC_NOT_FOUND},
        TextCase{.name = "PreferredSoftwareEncoder",
                 .fault = {.call = "CoCreateInstance"},
                 .text = L"Create preferred Microsoft software H.264 encoder"},
        TextCase{.name = "EnumerateSoftware",
                 .fault = {.call = "CoCreateInstance"},
                 .second = {.call = "MFTEnumEx", .nth = 2},
                 .expected = E_FAIL,
                 .text = L"Enumerate software H.264 encoders"},
        TextCase{.name = "NoSoftwareEncoder",
                 .fault = {.call = "CoCreateInstance"},
                 .second = {.call = "MFTEnumEx", .nth = 2},
                 .expected = E_FAIL,
                 .text = L"Create Media Foundation software H.264 encoder"},
        TextCase{.name = "Activate",
                 .machine = &Hardware,
                 .fault = {.call = "IMFActivate::ActivateObject"},
                 .text = L"Activate H.264 encoder MFT"},
        TextCase{.name = "ConfigureActivated",
                 .machine = &Hardware,
                 .fault = {.call = "IMFTransform::GetAttributes"},
                 .text = L"Configure H.264 encoder MFT"},
        TextCase{.name = "Candidate",
                 .machine = &Hardware,
                 .fault = {.call = "IMFTransform::GetAttributes"},
                 .text = L"Configure H.264 encoder candidate"},
        TextCase{.name = "ShutDownCandidate",
                 .machine = &Hardware,
                 .fault = {.call = "IMFTransform::GetAttributes"},
                 .second = {.call = "IMFActivate::ShutdownObject"},
                 .text = L"Shut down failed H.264 encoder candidate"},
        // Descriptions: the software adapter, the hardware one, its encoder's key, then the failed candidate's context.
        TextCase{.name = "FailedCandidateAdapter",
                 .machine = &Hardware,
                 .fault = {.call = "IMFTransform::GetAttributes"},
                 .second = {.call = "IDXGIAdapter1::GetDesc1", .nth = 4},
                 .text = L"Read failed encoder candidate adapter description"},
        TextCase{.name = "ActiveAdapter",
                 .machine = &Hardware,
                 .fault = {.call = "IDXGIAdapter1::GetDesc1", .nth = 4},
                 .text = L"Read active hardware encoder adapter description"},
        TextCase{.name = "FriendlyName",
                 .machine = &Hardware,
                 .fault = {.call = "IMFAttributes::GetAllocatedString", .key = &MFT_FRIENDLY_NAME_Attribute},
                 .text = L"Read H.264 encoder friendly name"},
        TextCase{.name = "Settings",
                 .fault = {},
                 .expected = E_INVALIDARG,
                 .text = L"Validate encoder settings",
                 .code = E_INVALIDARG,
                 .keyFrameSeconds = -1}),
    CaseName);

// The transform's configuration: attributes, streams, stream information, streaming.
INSTANTIATE_TEST_SUITE_P(
    Configuration, FailureTextTest,
    testing::Values(
        TextCase{.name = "HardwareAttributes",
                 .machine = &Hardware,
                 .fault = {.call = "IMFTransform::GetAttributes"},
                 .text = L"Get hardware H.264 encoder attributes"},
        TextCase{.name = "SoftwareAttributes",
                 .fault = {.call = "IMFTransform::GetAttributes"},
                 .text = L"Get software H.264 encoder attributes"},
        TextCase{.name = "AsyncAttribute",
                 .fault = {.call = "IMFAttributes::GetUINT32", .key = &MF_TRANSFORM_ASYNC},
                 .text = L"Read MF_TRANSFORM_ASYNC attribute"},
        TextCase{.name = "AsyncUnlock",
                 .machine = &SoftwareAsync,
                 .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_TRANSFORM_ASYNC_UNLOCK},
                 .text = L"Unlock asynchronous H.264 encoder MFT"},
        TextCase{.name = "EventGenerator",
                 .machine = &SoftwareAsync,
                 .fault = {.call = "IUnknown::QueryInterface", .key = &IID_IMFMediaEventGenerator},
                 .text = L"Query asynchronous H.264 encoder event generator"},
        TextCase{.name = "StreamCount",
                 .fault = {.call = "IMFTransform::GetStreamCount"},
                 .text = L"Read H.264 encoder stream count"},
        TextCase{.name = "StreamIdentifiers",
                 .fault = {.call = "IMFTransform::GetStreamCount"},
                 .text = L"Query H.264 encoder stream identifiers"},
        TextCase{.name = "TwoInputStreams",
                 .machine = &TwoInputStreams,
                 .expected = MF_E_INVALIDSTREAMNUMBER,
                 .text = L"Validate H.264 encoder stream count",
                 .code = MF_E_INVALIDSTREAMNUMBER},
        TextCase{.name = "StreamIds",
                 .machine = &WithStreamIds,
                 .fault = {.call = "IMFTransform::GetStreamIDs"},
                 .text = L"Read H.264 encoder stream IDs"},
        TextCase{.name = "InputStreamInfo",
                 .fault = {.call = "IMFTransform::GetInputStreamInfo"},
                 .text = L"Read H.264 encoder input stream information"},
        TextCase{.name = "OversizedInput",
                 .machine = &OversizedInputBuffers,
                 .expected = MF_E_BUFFERTOOSMALL,
                 .text = L"Validate H.264 encoder input buffer size",
                 .code = MF_E_BUFFERTOOSMALL},
        TextCase{.name = "OutputStreamInfo",
                 .fault = {.call = "IMFTransform::GetOutputStreamInfo"},
                 .text = L"Read H.264 encoder output stream information"},
        TextCase{.name = "OversizedOutput",
                 .machine = &OversizedOutputBuffers,
                 .expected = MF_E_BUFFERTOOSMALL,
                 .text = L"Validate H.264 encoder output buffer size",
                 .code = MF_E_BUFFERTOOSMALL},
        TextCase{.name = "InitialSequenceHeader",
                 .fault = {.call = "IMFTransform::GetOutputCurrentType"},
                 .text = L"Read initial H.264 sequence header"},
        TextCase{.name = "CurrentOutputType",
                 .fault = {.call = "IMFTransform::GetOutputCurrentType"},
                 .text = L"Read current H.264 output media type"},
        TextCase{.name = "SequenceHeaderSize",
                 .fault = {.call = "IMFAttributes::GetBlobSize", .key = &MF_MT_MPEG_SEQUENCE_HEADER},
                 .text = L"Read H.264 sequence-header size"},
        TextCase{.name = "OversizedSequenceHeader",
                 .machine = &TypeSequenceHeader<1048577, 0, 0, 0, 1, 0x67>,
                 .text = L"Validate H.264 sequence-header size",
                 .code = MF_E_BUFFERTOOSMALL},
        // An SPS cut short after its profile byte cannot be rewritten.
        TextCase{.name = "MalformedSequenceHeader",
                 .machine = &TypeSequenceHeader<0, 0, 0, 0, 1, 0x67, 0x42>,
                 .text = L"Normalize H.264 sequence header to Annex B",
                 .code = E_INVALIDARG},
        TextCase{.name = "SequenceHeaderBytes",
                 .fault = {.call = "IMFAttributes::GetBlob", .key = &MF_MT_MPEG_SEQUENCE_HEADER},
                 .text = L"Read H.264 sequence-header bytes"},
        TextCase{.name = "BeginStreaming",
                 .fault = {.call = "IMFTransform::ProcessMessage", .value = MFT_MESSAGE_NOTIFY_BEGIN_STREAMING},
                 .text = L"Notify H.264 encoder begin streaming"},
        TextCase{.name = "StartOfStream",
                 .fault = {.call = "IMFTransform::ProcessMessage", .value = MFT_MESSAGE_NOTIFY_START_OF_STREAM},
                 .text = L"Notify H.264 encoder start of stream"},
        TextCase{.name = "Streaming",
                 .fault = {.call = "IMFTransform::ProcessMessage", .value = MFT_MESSAGE_NOTIFY_START_OF_STREAM},
                 .text = L"Begin H.264 encoder streaming"}),
    CaseName);

// The output and input media types, attribute by attribute, and their fallbacks.
INSTANTIATE_TEST_SUITE_P(
    MediaTypes, FailureTextTest,
    testing::Values(TextCase{.name = "OutputType",
                             .fault = {.call = "MFCreateMediaType"},
                             .text = L"Create H.264 output media type"},
                    TextCase{.name = "MediaTypes",
                             .fault = {.call = "MFCreateMediaType", .times = 0},
                             .expected = E_FAIL,
                             .text = L"Configure H.264 encoder media types"},
                    TextCase{.name = "InputType",
                             .fault = {.call = "MFCreateMediaType", .nth = 2},
                             .text = L"Create NV12 input media type"},
                    TextCase{.name = "OutputMajorType",
                             .fault = {.call = "IMFAttributes::SetGUID", .key = &MF_MT_MAJOR_TYPE},
                             .text = L"Set MF_MT_MAJOR_TYPE on H.264 output type"},
                    TextCase{.name = "OutputSubtype",
                             .fault = {.call = "IMFAttributes::SetGUID", .key = &MF_MT_SUBTYPE},
                             .text = L"Set MF_MT_SUBTYPE on H.264 output type"},
                    TextCase{.name = "OutputBitrate",
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_AVG_BITRATE},
                             .text = L"Set MF_MT_AVG_BITRATE on H.264 output type"},
                    TextCase{.name = "OutputFrameSize",
                             .fault = {.call = "IMFAttributes::SetUINT64", .key = &MF_MT_FRAME_SIZE},
                             .text = L"Set MF_MT_FRAME_SIZE on H.264 output type"},
                    TextCase{.name = "OutputFrameRate",
                             .fault = {.call = "IMFAttributes::SetUINT64", .key = &MF_MT_FRAME_RATE},
                             .text = L"Set MF_MT_FRAME_RATE on H.264 output type"},
                    TextCase{.name = "OutputAspectRatio",
                             .fault = {.call = "IMFAttributes::SetUINT64", .key = &MF_MT_PIXEL_ASPECT_RATIO},
                             .text = L"Set MF_MT_PIXEL_ASPECT_RATIO on H.264 output type"},
                    TextCase{.name = "OutputInterlace",
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_INTERLACE_MODE},
                             .text = L"Set MF_MT_INTERLACE_MODE on H.264 output type"},
                    TextCase{.name = "OutputProfile",
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_MPEG2_PROFILE},
                             .text = L"Set MF_MT_MPEG2_PROFILE on H.264 output type"},
                    TextCase{.name = "OutputColor",
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_VIDEO_PRIMARIES},
                             .text = L"Set SDR color information on H.264 output type"},
                    TextCase{.name = "ProfileRefused",
                             .machine = &HighProfileOnly,
                             .text = L"Set H.264 encoder output profile",
                             .code = MF_E_INVALIDMEDIATYPE},
                    TextCase{.name = "OutputAspectRatioRefused",
                             .machine = &RejectingAspectRatio,
                             .text = L"Set H.264 output type with pixel aspect ratio",
                             .code = MF_E_INVALIDMEDIATYPE},
                    TextCase{.name = "RemoveOutputAspectRatio",
                             .machine = &RejectingAspectRatio,
                             .fault = {.call = "IMFAttributes::DeleteItem", .key = &MF_MT_PIXEL_ASPECT_RATIO},
                             .text = L"Remove MF_MT_PIXEL_ASPECT_RATIO for H.264 output retry"},
                    TextCase{.name = "OutputColorRefused",
                             .fault = {.call = "IMFTransform::SetOutputType", .times = 2},
                             .text = L"Set H.264 output type with SDR color information"},
                    TextCase{.name = "OutputTypeRefused",
                             .fault = {.call = "IMFTransform::SetOutputType", .times = 3},
                             .text = L"Set H.264 output type"},
                    TextCase{.name = "InputMajorType",
                             .fault = {.call = "IMFAttributes::SetGUID", .key = &MF_MT_MAJOR_TYPE, .nth = 2},
                             .text = L"Set MF_MT_MAJOR_TYPE on NV12 input type"},
                    TextCase{.name = "InputSubtype",
                             .fault = {.call = "IMFAttributes::SetGUID", .key = &MF_MT_SUBTYPE, .nth = 2},
                             .text = L"Set MF_MT_SUBTYPE on NV12 input type"},
                    TextCase{.name = "InputFrameSize",
                             .fault = {.call = "IMFAttributes::SetUINT64", .key = &MF_MT_FRAME_SIZE, .nth = 2},
                             .text = L"Set MF_MT_FRAME_SIZE on NV12 input type"},
                    TextCase{.name = "InputFrameRate",
                             .fault = {.call = "IMFAttributes::SetUINT64", .key = &MF_MT_FRAME_RATE, .nth = 2},
                             .text = L"Set MF_MT_FRAME_RATE on NV12 input type"},
                    TextCase{.name = "InputAspectRatio",
                             .fault = {.call = "IMFAttributes::SetUINT64", .key = &MF_MT_PIXEL_ASPECT_RATIO, .nth = 2},
                             .text = L"Set MF_MT_PIXEL_ASPECT_RATIO on NV12 input type"},
                    TextCase{.name = "InputInterlace",
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_INTERLACE_MODE, .nth = 2},
                             .text = L"Set MF_MT_INTERLACE_MODE on NV12 input type"},
                    TextCase{.name = "InputFixedSize",
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_FIXED_SIZE_SAMPLES},
                             .text = L"Set MF_MT_FIXED_SIZE_SAMPLES on NV12 input type"},
                    TextCase{.name = "InputIndependent",
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_ALL_SAMPLES_INDEPENDENT},
                             .text = L"Set MF_MT_ALL_SAMPLES_INDEPENDENT on NV12 input type"},
                    TextCase{.name = "InputSampleSize",
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_SAMPLE_SIZE},
                             .text = L"Set MF_MT_SAMPLE_SIZE on NV12 input type"},
                    TextCase{.name = "InputColor",
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_VIDEO_PRIMARIES, .nth = 2},
                             .text = L"Set SDR color information on NV12 input type"},
                    TextCase{.name = "InputMetadataRefused",
                             .machine = &RejectingOptionalInput,
                             .text = L"Set NV12 input type with optional metadata",
                             .code = MF_E_INVALIDMEDIATYPE},
                    TextCase{.name = "RemoveFixedSize",
                             .fault = {.call = "IMFTransform::SetInputType"},
                             .second = {.call = "IMFAttributes::DeleteItem", .key = &MF_MT_FIXED_SIZE_SAMPLES},
                             .text = L"Remove MF_MT_FIXED_SIZE_SAMPLES for NV12 retry"},
                    TextCase{.name = "RemoveIndependent",
                             .fault = {.call = "IMFTransform::SetInputType"},
                             .second = {.call = "IMFAttributes::DeleteItem", .key = &MF_MT_ALL_SAMPLES_INDEPENDENT},
                             .text = L"Remove MF_MT_ALL_SAMPLES_INDEPENDENT for NV12 retry"},
                    TextCase{.name = "RemoveSampleSize",
                             .fault = {.call = "IMFTransform::SetInputType"},
                             .second = {.call = "IMFAttributes::DeleteItem", .key = &MF_MT_SAMPLE_SIZE},
                             .text = L"Remove MF_MT_SAMPLE_SIZE for NV12 retry"},
                    TextCase{.name = "RemoveInputAspectRatio",
                             .fault = {.call = "IMFTransform::SetInputType"},
                             .second = {.call = "IMFAttributes::DeleteItem", .key = &MF_MT_PIXEL_ASPECT_RATIO},
                             .text = L"Remove MF_MT_PIXEL_ASPECT_RATIO for NV12 retry"},
                    TextCase{.name = "RemoveInputColor",
                             .fault = {.call = "IMFTransform::SetInputType"},
                             .second = {.call = "IMFAttributes::DeleteItem", .key = &MF_MT_VIDEO_PRIMARIES},
                             .text = L"Remove SDR color information for NV12 retry"},
                    TextCase{.name = "CoreInputRefused",
                             .fault = {.call = "IMFTransform::SetInputType", .times = 2},
                             .text = L"Set core NV12 input type"}),
    CaseName);

// Codec properties and the rate-control chain: each refusal is only recorded.
INSTANTIATE_TEST_SUITE_P(
    CodecProperties, FailureTextTest,
    testing::Values(TextCase{.name = "CodecApi",
                             .machine = &WithoutCodecApi,
                             .text = L"Query H.264 encoder ICodecAPI",
                             .code = E_NOINTERFACE},
                    TextCase{.name = "RealTime",
                             .machine = &Refusing<&CODECAPI_AVEncCommonRealTime>,
                             .text = L"Set CODECAPI_AVEncCommonRealTime",
                             .code = E_INVALIDARG},
                    TextCase{.name = "LowLatency",
                             .machine = &Refusing<&CODECAPI_AVLowLatencyMode>,
                             .text = L"Set CODECAPI_AVLowLatencyMode",
                             .code = E_INVALIDARG},
                    TextCase{.name = "BPictures",
                             .machine = &Refusing<&CODECAPI_AVEncMPVDefaultBPictureCount>,
                             .text = L"Set CODECAPI_AVEncMPVDefaultBPictureCount",
                             .code = E_INVALIDARG},
                    TextCase{.name = "SliceMode",
                             .machine = &Refusing<&CODECAPI_AVEncSliceControlMode>,
                             .text = L"Set CODECAPI_AVEncSliceControlMode",
                             .code = E_INVALIDARG},
                    TextCase{.name = "SliceSize",
                             .machine = &Refusing<&CODECAPI_AVEncSliceControlSize>,
                             .text = L"Set CODECAPI_AVEncSliceControlSize",
                             .code = E_INVALIDARG},
                    TextCase{.name = "GopSize",
                             .machine = &Refusing<&CODECAPI_AVEncMPVGOPSize>,
                             .text = L"Set CODECAPI_AVEncMPVGOPSize",
                             .code = E_INVALIDARG,
                             .keyFrameSeconds = 1},
                    TextCase{.name = "MeanBitrate",
                             .machine = &Refusing<&CODECAPI_AVEncCommonMeanBitRate>,
                             .text = L"Set CODECAPI_AVEncCommonMeanBitRate",
                             .code = E_INVALIDARG},
                    // The trial of peak-constrained VBR sets the maximum first; the chosen mode sets it again.
                    TextCase{.name = "MaxBitrate",
                             .fault = {.call = "ICodecAPI::SetValue", .key = &CODECAPI_AVEncCommonMaxBitRate, .nth = 2},
                             .text = L"Set CODECAPI_AVEncCommonMaxBitRate"},
                    TextCase{.name = "PeakConstrainedMaximum",
                             .fault = {.call = "ICodecAPI::SetValue", .key = &CODECAPI_AVEncCommonMaxBitRate},
                             .text = L"Set peak-constrained VBR maximum bitrate"},
                    TextCase{.name = "VbrModeRefused",
                             .machine = &RefusingPeakConstrainedVbr,
                             .text = L"Set H.264 VBR rate-control mode",
                             .code = E_INVALIDARG},
                    TextCase{.name = "CbrRefused",
                             .machine = &RefusingEveryRateControlMode,
                             .text = L"Set H.264 CBR fallback mode",
                             .code = E_INVALIDARG},
                    TextCase{.name = "RateControl",
                             .machine = &RefusingEveryRateControlMode,
                             .text = L"Configure H.264 rate control",
                             .code = E_INVALIDARG},
                    // The mode chosen before the types were set is applied again after.
                    TextCase{
                        .name = "ReapplyMode",
                        .fault = {.call = "ICodecAPI::SetValue", .key = &CODECAPI_AVEncCommonRateControlMode, .nth = 2},
                        .text = L"Reapply H.264 rate-control mode"},
                    TextCase{.name = "ForcedKeyFrameCodecApi",
                             .phase = Phase::Encode,
                             .fault = {.call = "IUnknown::QueryInterface", .key = &IID_ICodecAPI},
                             .text = L"Query ICodecAPI for forced key frame"},
                    TextCase{.name = "ForcedKeyFrame",
                             .phase = Phase::Encode,
                             .fault = {.call = "ICodecAPI::SetValue", .key = &CODECAPI_AVEncVideoForceKeyFrame},
                             .text = L"Set CODECAPI_AVEncVideoForceKeyFrame"}),
    CaseName);

// One frame in: conversion, the input sample, its submission, input requests.
INSTANTIATE_TEST_SUITE_P(Input, FailureTextTest,
                         testing::Values(TextCase{.name = "BeforeSetup",
                                                  .phase = Phase::EncodeBeforeSetup,
                                                  .expected = MF_E_NOT_INITIALIZED,
                                                  .text = L"Encode frame",
                                                  .code = MF_E_NOT_INITIALIZED},
                                         TextCase{.name = "KeyFrameBeforeSetup",
                                                  .phase = Phase::KeyFrameBeforeSetup,
                                                  .expected = MF_E_NOT_INITIALIZED,
                                                  .text = L"Request key frame before encoder initialization",
                                                  .code = MF_E_NOT_INITIALIZED},
                                         TextCase{.name = "EncodeApartment",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "CoInitializeEx"},
                                                  .expected = E_FAIL,
                                                  .text = L"CoInitializeEx"},
                                         TextCase{.name = "Conversion",
                                                  .phase = Phase::Encode,
                                                  .expected = E_INVALIDARG,
                                                  .text = L"Convert bitmap BGRA to CPU NV12",
                                                  .code = E_INVALIDARG,
                                                  .stride = 4},
                                         TextCase{.name = "Frame",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFTransform::ProcessInput"},
                                                  .expected = E_FAIL,
                                                  .text = L"Encode H.264 frame"},
                                         TextCase{.name = "InputBuffer",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "MFCreateMemoryBuffer"},
                                                  .expected = E_FAIL,
                                                  .text = L"Create CPU-backed NV12 Media Foundation buffer"},
                                         TextCase{.name = "LockInput",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaBuffer::Lock"},
                                                  .expected = E_FAIL,
                                                  .text = L"Lock CPU-backed NV12 Media Foundation buffer"},
                                         TextCase{.name = "UnlockInput",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaBuffer::Unlock"},
                                                  .expected = E_FAIL,
                                                  .text = L"Unlock CPU-backed NV12 Media Foundation buffer"},
                                         TextCase{.name = "InputLength",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaBuffer::SetCurrentLength"},
                                                  .expected = E_FAIL,
                                                  .text = L"Set CPU-backed NV12 buffer length"},
                                         TextCase{.name = "InputSample",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "MFCreateSample"},
                                                  .expected = E_FAIL,
                                                  .text = L"Create CPU-backed NV12 input sample object"},
                                         TextCase{.name = "AttachInput",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFSample::AddBuffer"},
                                                  .expected = E_FAIL,
                                                  .text = L"Attach CPU-backed NV12 buffer to input sample"},
                                         TextCase{.name = "SampleTime",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFSample::SetSampleTime"},
                                                  .expected = E_FAIL,
                                                  .text = L"Set H.264 input sample timestamp"},
                                         TextCase{.name = "SampleDuration",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFSample::SetSampleDuration"},
                                                  .expected = E_FAIL,
                                                  .text = L"Set H.264 input sample duration"},
                                         TextCase{.name = "ProcessInput",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFTransform::ProcessInput"},
                                                  .expected = E_FAIL,
                                                  .text = L"Process H.264 encoder input sample"},
                                         TextCase{.name = "Submit",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFTransform::ProcessInput"},
                                                  .expected = E_FAIL,
                                                  .text = L"Submit H.264 encoder input sample"},
                                         TextCase{.name = "DrainAfterInput",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFTransform::ProcessOutput"},
                                                  .expected = E_FAIL,
                                                  .text = L"Drain synchronous H.264 output after input"},
                                         TextCase{.name = "PumpBeforeInput",
                                                  .machine = &SoftwareAsync,
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaEventGenerator::GetEvent"},
                                                  .expected = E_FAIL,
                                                  .text = L"Pump asynchronous H.264 events before input"},
                                         TextCase{
                                             .name = "PumpAfterInput",
                                             .machine = &SoftwareAsync,
                                             .phase = Phase::Encode,
                                             .fault = {.call = "IMFMediaEventGenerator::GetEvent", .nth = kLastCall},
                                             .expected = E_FAIL,
                                             .text = L"Pump asynchronous H.264 events after input"},
                                         // The call recovers onto another encoder; the step stays in the failure list.
                                         // Waiting for a driver's events: the request, its completion on the
                                         // platform's thread, and the wait handle (without one the engine polls).
                                         TextCase{.name = "BeginGetEvent",
                                                  .machine = &WorkerHardware,
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaEventGenerator::BeginGetEvent"},
                                                  .text = L"Request asynchronous H.264 encoder event"},
                                         TextCase{.name = "EndGetEvent",
                                                  .machine = &WorkerHardware,
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaEventGenerator::EndGetEvent"},
                                                  .text = L"Complete asynchronous H.264 encoder event request"},
                                         TextCase{.name = "WaitHandle",
                                                  .machine = &WorkerHardware,
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "CreateEventW"},
                                                  .text = L"Create asynchronous H.264 event wait handle",
                                                  .code = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
                                         TextCase{.name = "SilentEncoder",
                                                  .machine = &SilentHardware,
                                                  .phase = Phase::Encode,
                                                  .text = L"Wait for asynchronous H.264 input request",
                                                  .code = HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                                                  .frames = 3}),
                         CaseName);

// A drain: the message, the events before it, the output it hands out,
// its end and the stream's restart; and the first sample after it.
INSTANTIATE_TEST_SUITE_P(
    Flush, FailureTextTest,
    testing::Values(TextCase{.name = "BeforeSetup",
                             .phase = Phase::FlushBeforeSetup,
                             .expected = MF_E_NOT_INITIALIZED,
                             .text = L"Flush H.264 encoder",
                             .code = MF_E_NOT_INITIALIZED},
                    TextCase{.name = "DrainMessage",
                             .phase = Phase::Flush,
                             .fault = {.call = "IMFTransform::ProcessMessage", .value = MFT_MESSAGE_COMMAND_DRAIN},
                             .expected = E_FAIL,
                             .text = L"Drain H.264 encoder",
                             .framesBefore = 1},
                    TextCase{.name = "EventsBeforeDrain",
                             .machine = &SoftwareAsync,
                             .phase = Phase::Flush,
                             .fault = {.call = "IMFMediaEventGenerator::GetEvent"},
                             .expected = E_FAIL,
                             .text = L"Pump asynchronous H.264 events before drain",
                             .framesBefore = 1},
                    TextCase{.name = "DrainedOutput",
                             .phase = Phase::Flush,
                             .fault = {.call = "IMFTransform::ProcessOutput"},
                             .expected = E_FAIL,
                             .text = L"Collect drained H.264 output",
                             .framesBefore = 1},
                    TextCase{.name = "NoDrainComplete",
                             .machine = &EndlessDrain,
                             .phase = Phase::Flush,
                             .expected = HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                             .text = L"Wait for H.264 encoder drain",
                             .code = HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                             .framesBefore = 1},
                    TextCase{
                        .name = "Restart",
                        .machine = &SoftwareAsync,
                        .phase = Phase::Flush,
                        .fault = {.call = "IMFTransform::ProcessMessage", .value = MFT_MESSAGE_NOTIFY_START_OF_STREAM},
                        .expected = E_FAIL,
                        .text = L"Restart H.264 encoder stream after drain",
                        .framesBefore = 1},
                    // Only recorded: encoders go on without it.
                    TextCase{.name = "Discontinuity",
                             .phase = Phase::EncodeAfterFlush,
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MFSampleExtension_Discontinuity},
                             .text = L"Mark first H.264 input sample after drain as discontinuous",
                             .framesBefore = 1}),
    CaseName);

// Output out: samples, events, collection, the sequence header.
INSTANTIATE_TEST_SUITE_P(Output, FailureTextTest,
                         testing::Values(TextCase{.name = "GetEvent",
                                                  .machine = &SoftwareAsync,
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaEventGenerator::GetEvent"},
                                                  .expected = E_FAIL,
                                                  .text = L"Get asynchronous H.264 encoder event"},
                                         TextCase{.name = "EventStatus",
                                                  .machine = &SoftwareAsync,
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaEvent::GetStatus"},
                                                  .expected = E_FAIL,
                                                  .text = L"Read asynchronous H.264 event status"},
                                         TextCase{.name = "EventType",
                                                  .machine = &SoftwareAsync,
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaEvent::GetType"},
                                                  .expected = E_FAIL,
                                                  .text = L"Read asynchronous H.264 event type"},
                                         TextCase{.name = "AsyncOutput",
                                                  .machine = &SoftwareAsync,
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFTransform::ProcessOutput"},
                                                  .expected = E_FAIL,
                                                  .text = L"Process asynchronous H.264 output"},
                                         TextCase{.name = "FailingEvent",
                                                  .machine = &FailingEventAfterSecondInput,
                                                  .phase = Phase::Encode,
                                                  .expected = E_FAIL,
                                                  .text = L"Asynchronous H.264 encoder event",
                                                  .code = E_FAIL,
                                                  .framesBefore = 1},
                                         TextCase{.name = "IncompleteForever",
                                                  .machine = &AlwaysIncomplete,
                                                  .phase = Phase::Encode,
                                                  .expected = HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                                                  .text = L"Process H.264 output buffer iteration limit",
                                                  .code = HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
                                         TextCase{.name = "UnlockEmptySample",
                                                  .machine = &EmptyFirstSample,
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaBuffer::Unlock", .nth = kLastCall},
                                                  .text = L"Unlock invalid H.264 output buffer"},
                                         TextCase{.name = "Drain",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFTransform::ProcessOutput"},
                                                  .expected = E_FAIL,
                                                  .text = L"Drain synchronous H.264 output"},
                                         TextCase{.name = "DrainLimit",
                                                  .machine = &EndlessOutput,
                                                  .phase = Phase::Encode,
                                                  .expected = HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                                                  .text = L"Drain synchronous H.264 output iteration limit",
                                                  .code = HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
                                         TextCase{.name = "ProcessOutput",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFTransform::ProcessOutput"},
                                                  .expected = E_FAIL,
                                                  .text = L"Process H.264 encoder output"},
                                         TextCase{.name = "CallerAllocatedSample",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "MFCreateSample", .nth = 2},
                                                  .expected = E_FAIL,
                                                  .text = L"Create caller-allocated H.264 output sample"},
                                         TextCase{.name = "OutputBuffer",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "MFCreateMemoryBuffer", .nth = 2},
                                                  .expected = E_FAIL,
                                                  .text = L"Create H.264 output Media Foundation buffer"},
                                         TextCase{.name = "OutputSample",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "MFCreateSample", .nth = 2},
                                                  .expected = E_FAIL,
                                                  .text = L"Create H.264 output sample object"},
                                         TextCase{.name = "AttachOutput",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFSample::AddBuffer", .nth = 2},
                                                  .expected = E_FAIL,
                                                  .text = L"Attach Media Foundation buffer to H.264 output sample"},
                                         TextCase{.name = "Contiguous",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFSample::ConvertToContiguousBuffer"},
                                                  .expected = E_FAIL,
                                                  .text = L"Convert H.264 output sample to contiguous buffer"},
                                         TextCase{.name = "Collect",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFSample::ConvertToContiguousBuffer"},
                                                  .expected = E_FAIL,
                                                  .text = L"Collect H.264 encoder output sample"},
                                         TextCase{.name = "LockOutput",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaBuffer::Lock", .nth = kLastCall},
                                                  .expected = E_FAIL,
                                                  .text = L"Lock contiguous H.264 output buffer"},
                                         TextCase{.name = "UnlockOutput",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFMediaBuffer::Unlock", .nth = kLastCall},
                                                  .expected = E_FAIL,
                                                  .text = L"Unlock H.264 output buffer"},
                                         TextCase{.name = "CleanPoint",
                                                  .phase = Phase::Encode,
                                                  .fault = {.call = "IMFAttributes::GetUINT32",
                                                            .key = &MFSampleExtension_CleanPoint},
                                                  .expected = E_FAIL,
                                                  .text = L"Read H.264 clean-point sample attribute"}),
                         CaseName);

// Renegotiation after a stream change before the second output.
INSTANTIATE_TEST_SUITE_P(
    Renegotiation, FailureTextTest,
    testing::Values(TextCase{.name = "AvailableTypes",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFTransform::GetOutputAvailableType"},
                             .expected = E_FAIL,
                             .text = L"Enumerate renegotiated H.264 output types",
                             .framesBefore = 1},
                    TextCase{.name = "AfterStreamChange",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFTransform::GetOutputAvailableType"},
                             .expected = E_FAIL,
                             .text = L"Renegotiate H.264 output after stream change",
                             .framesBefore = 1},
                    TextCase{.name = "MajorType",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFAttributes::GetGUID", .key = &MF_MT_MAJOR_TYPE},
                             .text = L"Read MF_MT_MAJOR_TYPE from renegotiated H.264 output type",
                             .framesBefore = 1},
                    TextCase{.name = "Subtype",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFAttributes::GetGUID", .key = &MF_MT_SUBTYPE},
                             .text = L"Read MF_MT_SUBTYPE from renegotiated H.264 output type",
                             .framesBefore = 1},
                    TextCase{.name = "FrameSize",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFAttributes::GetUINT64", .key = &MF_MT_FRAME_SIZE},
                             .text = L"Read MF_MT_FRAME_SIZE from renegotiated H.264 output type",
                             .framesBefore = 1},
                    TextCase{.name = "FrameRate",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFAttributes::GetUINT64", .key = &MF_MT_FRAME_RATE},
                             .text = L"Read MF_MT_FRAME_RATE from renegotiated H.264 output type",
                             .framesBefore = 1},
                    TextCase{.name = "Profile",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFAttributes::GetUINT32", .key = &MF_MT_MPEG2_PROFILE},
                             .text = L"Read MF_MT_MPEG2_PROFILE from renegotiated H.264 output type",
                             .framesBefore = 1},
                    TextCase{.name = "Color",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFAttributes::SetUINT32", .key = &MF_MT_VIDEO_PRIMARIES},
                             .text = L"Set SDR color information on renegotiated H.264 output type",
                             .framesBefore = 1},
                    TextCase{.name = "ColorRefused",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFTransform::SetOutputType"},
                             .text = L"Set renegotiated H.264 output type with SDR color information",
                             .framesBefore = 1},
                    TextCase{.name = "TypeRefused",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFTransform::SetOutputType", .times = 2},
                             .text = L"Set renegotiated H.264 output type",
                             .framesBefore = 1},
                    TextCase{.name = "NoTypeAtAll",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFTransform::SetOutputType", .times = 0},
                             .expected = E_FAIL,
                             .text = L"Renegotiate H.264 output media type",
                             .framesBefore = 1},
                    TextCase{.name = "StreamInformation",
                             .machine = &StreamChangeBeforeSecondOutput,
                             .phase = Phase::Encode,
                             .fault = {.call = "IMFTransform::GetOutputStreamInfo"},
                             .expected = E_FAIL,
                             .text = L"Read H.264 output stream information after renegotiation",
                             .framesBefore = 1}),
    CaseName);

// Tear-down of a running transform, Media Foundation's shut-down, and capture.
INSTANTIATE_TEST_SUITE_P(
    Teardown, FailureTextTest,
    testing::Values(
        TextCase{.name = "EndOfStream",
                 .phase = Phase::Restart,
                 .fault = {.call = "IMFTransform::ProcessMessage", .value = MFT_MESSAGE_NOTIFY_END_OF_STREAM},
                 .text = L"Notify H.264 encoder end of stream"},
        TextCase{.name = "EndStreaming",
                 .phase = Phase::Restart,
                 .fault = {.call = "IMFTransform::ProcessMessage", .value = MFT_MESSAGE_NOTIFY_END_STREAMING},
                 .text = L"Notify H.264 encoder end streaming"},
        TextCase{.name = "Flush",
                 .phase = Phase::Restart,
                 .fault = {.call = "IMFTransform::ProcessMessage", .value = MFT_MESSAGE_COMMAND_FLUSH},
                 .text = L"Flush H.264 encoder during release"},
        TextCase{.name = "ShutDownActivation",
                 .machine = &EnumeratedSoftware,
                 .phase = Phase::Restart,
                 .fault = {.call = "IMFActivate::ShutdownObject"},
                 .text = L"Shut down H.264 encoder activation"},
        TextCase{.name = "ShutDownTransform",
                 .phase = Phase::Restart,
                 .fault = {.call = "IMFShutdown::Shutdown"},
                 .text = L"Shut down H.264 encoder transform"},
        TextCase{.name = "QueryShutdown",
                 .phase = Phase::Restart,
                 .fault = {.call = "IUnknown::QueryInterface", .key = &IID_IMFShutdown},
                 .text = L"Query IMFShutdown on H.264 encoder"},
        TextCase{.name = "MediaFoundation",
                 .phase = Phase::Shutdown,
                 .fault = {.call = "MFShutdown"},
                 .text = L"Shut down Media Foundation"},
        TextCase{.name = "Capture",
                 .phase = Phase::Capture,
                 .expected = MF_E_NOT_INITIALIZED,
                 .text = L"Capture frame: no monitor was given to Setup",
                 .code = MF_E_NOT_INITIALIZED}),
    CaseName);

}  // namespace
