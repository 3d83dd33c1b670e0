// Settings, start-up, tear-down and the texts of recorded failures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "engine/GreatestCommonDivisor.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "engine/StreamBuffers.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::MediaFoundationH264Encoder;
using QuenlorTest::Contains;
using QuenlorTest::StartsWith;

TEST(EngineSettingsTest, InvalidSettingsAreRefusedBeforeAnyEncoderIsTried) {
  struct Case {
    std::uint32_t width, height;
    float fps, keyint;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  // 8192 x 5462 is above 44,739,242 pixels; 8192 x 5461 is below it but odd.
  const Case cases[] = {{1921, 1080, 30, 1}, {1, 1080, 30, 1},    {0, 0, 30, 1},      {8192, 5462, 30, 1},
                        {8192, 5461, 30, 1}, {640, 480, 0, 1},    {640, 480, nan, 1}, {640, 480, infinity, 1},
                        {640, 480, 30, -1},  {640, 480, 30, nan}, {640, 480, 5e6f, 1}};
  ScopedMachine machine;
  for (const Case& c : cases) {
    MediaFoundationH264Encoder engine;
    EXPECT_EQ(engine.Initialize(c.width, c.height, 1000000, c.fps, c.keyint, nullptr), E_INVALIDARG)
        << c.width << "x" << c.height << " at " << c.fps;
    EXPECT_TRUE(
        StartsWith(engine.LastError(), L"Validate encoder settings failed [HRESULT=0x80070057, name=E_INVALIDARG]"));
  }
  MediaFoundationH264Encoder largest;
  EXPECT_EQ(largest.Initialize(8192, 5460, 1000000, 30, 1, nullptr), S_OK);
}

TEST(EngineSettingsTest, FrameRatesBecomeReducedFractionsAndBitratesAreDerived) {
  struct Case {
    float fps;
    std::uint32_t numerator, denominator;
  };
  ScopedMachine machine;
  for (const Case& c : {Case{30, 30, 1}, Case{29.97f, 2997, 100}, Case{59.94f, 2997, 50}, Case{23.976f, 2997, 125},
                        Case{15.5f, 31, 2}, Case{0.0001f, 1, 1000}}) {
    machine->Trace().Clear();
    machine->Trace().Start();
    MediaFoundationH264Encoder engine;
    ASSERT_EQ(engine.Initialize(64, 64, 0, c.fps, 0, nullptr), S_OK) << c.fps;
    const UINT64 expected = (static_cast<UINT64>(c.numerator) << 32) | c.denominator;
    bool found = false;
    for (const auto& call : machine->Trace().Calls()) {
      if (call.call == "IMFAttributes::SetUINT64" && call.key && *call.key == MF_MT_FRAME_RATE) {
        EXPECT_EQ(*call.value, expected) << c.fps;
        found = true;
      }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(Contains(engine.DiagnosticState(), L"averageBitrate=1000000, peakBitrate=2000000"));
  }
  MediaFoundationH264Encoder tiny;
  ASSERT_EQ(tiny.Initialize(64, 64, 1, 30, 0, nullptr), S_OK);
  EXPECT_TRUE(Contains(tiny.DiagnosticState(), L"averageBitrate=1, peakBitrate=1"));
}

TEST(EngineSettingsTest, KeyFrameIntervalsInFrames) {
  struct Case {
    float fps, seconds;
    std::vector<std::uint64_t> gop;  // CODECAPI_AVEncMPVGOPSize, set twice, or not at all
  };
  ScopedMachine machine;
  for (const Case& c : {Case{30, 2, {60, 60}}, Case{30, 0.01f, {1, 1}}, Case{30, 0, {}}}) {
    machine->Trace().Clear();
    machine->Trace().Start();
    MediaFoundationH264Encoder engine;
    ASSERT_EQ(engine.Initialize(64, 64, 0, c.fps, c.seconds, nullptr), S_OK);
    std::vector<std::uint64_t> gop;
    for (const auto& call : machine->Trace().Calls()) {
      if (call.call == "ICodecAPI::SetValue" && call.key && *call.key == CODECAPI_AVEncMPVGOPSize)
        gop.push_back(*call.value);
    }
    EXPECT_EQ(gop, c.gop) << c.seconds;
  }
}

TEST(EngineLifecycleTest, TearDownSendsTheMessagesInOrderAndShutsMediaFoundationDownOnce) {
  ScopedMachine machine;
  {
    MediaFoundationH264Encoder engine;
    ASSERT_EQ(engine.Initialize(64, 64, 0, 30, 1, nullptr), S_OK);
    EXPECT_EQ(machine->MediaFoundationStarts(), 1);
    // Setting up again replaces the transform but starts Media Foundation only once.
    ASSERT_EQ(engine.Initialize(64, 64, 0, 30, 1, nullptr), S_OK);
    EXPECT_EQ(machine->MediaFoundationStarts(), 1);
    machine->Trace().Start();
    engine.Shutdown();
    engine.Shutdown();
  }
  // The default machine's hardware encoder has a device manager, detached last.
  EXPECT_EQ(machine->Trace().Values("IMFTransform::ProcessMessage"),
            (std::vector<std::uint64_t>{MFT_MESSAGE_NOTIFY_END_OF_STREAM, MFT_MESSAGE_NOTIFY_END_STREAMING,
                                        MFT_MESSAGE_COMMAND_FLUSH, MFT_MESSAGE_SET_D3D_MANAGER}));
  // The default machine's encoder is activated, so its activation shuts it down.
  EXPECT_EQ(machine->Trace().Count("IMFActivate::ShutdownObject"), 1u);
  EXPECT_EQ(machine->Trace().Count("MFShutdown"), 1u);
  EXPECT_EQ(machine->MediaFoundationStarts(), 0);
}

TEST(EngineLifecycleTest, TearDownFailuresAreRecordedAndTheTearDownGoesOn) {
  ScopedMachine machine;
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(64, 64, 0, 30, 1, nullptr), S_OK);
  machine->Faults().Fail("IMFTransform::ProcessMessage", E_FAIL).WithValue(MFT_MESSAGE_NOTIFY_END_OF_STREAM);
  machine->Faults().Fail("MFShutdown", E_UNEXPECTED);
  machine->Trace().Start();
  engine.Shutdown();
  EXPECT_EQ(machine->Trace().Count("IMFActivate::ShutdownObject"), 1u);
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(), L"Notify H.264 encoder end of stream failed [HRESULT=0x80004005"));
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(), L"Shut down Media Foundation failed [HRESULT=0x8000FFFF"));
}

// Windows editions without the media features have no mfplat.dll. The
// library does not import it, so it loads there, and Setup says what is
// missing before anything of Media Foundation is called.
TEST(EngineLifecycleTest, WithoutMediaFoundationSetupSaysWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void(QuenlorEmulation::MachineDescription&)> remove;
    HRESULT result;
    const wchar_t* text;
  };
  const Case cases[] = {
      {"NoModule", [](QuenlorEmulation::MachineDescription& m) { m.RemoveModule(L"mfplat.dll"); },
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"Load mfplat.dll for Media Foundation failed [HRESULT=0x8007007E"},
      {"NoFunction", [](QuenlorEmulation::MachineDescription& m) { m.RemoveExport(L"mfplat.dll", "MFCreateSample"); },
       HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
       L"Resolve Media Foundation functions in mfplat.dll failed [HRESULT=0x8007007F"},
  };
  for (const Case& c : cases) {
    QuenlorEmulation::MachineDescription description = QuenlorEmulation::MachineDescription::Default();
    c.remove(description);
    ScopedMachine machine(description);
    machine->Trace().Start();
    MediaFoundationH264Encoder engine;
    EXPECT_EQ(engine.Initialize(64, 64, 0, 30, 1, nullptr), c.result) << c.name;
    EXPECT_TRUE(StartsWith(QuenlorTest::HostLastError(engine), c.text)) << c.name << ": " << engine.LastError();
    EXPECT_EQ(machine->Trace().Count("MFStartup"), 0u) << c.name;
    EXPECT_EQ(machine->Trace().Count("MFShutdown"), 0u) << c.name;
  }
}

TEST(EngineLifecycleTest, StartupFailuresAndApartments) {
  ScopedMachine machine;
  machine->Faults().Fail("MFStartup", E_OUTOFMEMORY);
  {
    MediaFoundationH264Encoder engine;
    EXPECT_EQ(engine.Initialize(64, 64, 0, 30, 1, nullptr), E_OUTOFMEMORY);
    EXPECT_TRUE(StartsWith(engine.LastError(), L"MFStartup failed [HRESULT=0x8007000E, name=E_OUTOFMEMORY] (There is"));
  }
  machine->Faults().Fail("CoInitializeEx", E_ACCESSDENIED);
  {
    MediaFoundationH264Encoder engine;
    EXPECT_EQ(engine.Initialize(64, 64, 0, 30, 1, nullptr), E_ACCESSDENIED);
    EXPECT_TRUE(StartsWith(engine.LastError(), L"CoInitializeEx failed [HRESULT=0x80070005, name=E_ACCESSDENIED]"));
  }
  // A thread in a single-threaded apartment keeps it, and the engine works there.
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      MediaFoundationH264Encoder engine;
      EXPECT_EQ(engine.Initialize(64, 64, 0, 30, 1, nullptr), S_OK);
    }
    CoUninitialize();
  }).join();
}

TEST(ErrorRecordingTest, FailureTextsNameTheCodeAndTheSystemMessage) {
  using QuenlorNative::MediaFoundationH264Encoder;
  EXPECT_EQ(MediaFoundationH264Encoder::FormatFailure(L"MFStartup", E_OUTOFMEMORY, {}),
            L"MFStartup failed [HRESULT=0x8007000E, name=E_OUTOFMEMORY] (There is not enough memory to complete the "
            L"operation.)");
  EXPECT_EQ(MediaFoundationH264Encoder::FormatFailure(nullptr, 0x80041234, {}),
            L"Unknown operation failed [HRESULT=0x80041234]");
  EXPECT_EQ(MediaFoundationH264Encoder::FormatFailure(L"Step", S_FALSE, L"encoder=X"),
            L"Step failed [HRESULT=0x1] {encoder=X}");
  EXPECT_EQ(MediaFoundationH264Encoder::FormatFailure(L"Read", HRESULT_FROM_WIN32(ERROR_TIMEOUT), {}),
            L"Read failed [HRESULT=0x800705B4] (The operation did not finish in the time allowed.)");
  EXPECT_EQ(MediaFoundationH264Encoder::RateControlModeName(0xFFFFFFFF), std::wstring(L"encoder-default"));
}

TEST(EngineHelpersTest, GreatestCommonDivisorAndOutputBufferSizes) {
  using namespace QuenlorNative::Internal;
  EXPECT_EQ(GreatestCommonDivisor(29970, 1000), 10u);
  EXPECT_EQ(GreatestCommonDivisor(0, 0), 1u);
  EXPECT_EQ(GreatestCommonDivisor(0, 7), 7u);
  EXPECT_EQ(CalculateOutputBufferSize(1920, 1080, 0), 3175936u);
  EXPECT_EQ(CalculateOutputBufferSize(320, 240, 0), 1048576u);
  EXPECT_EQ(CalculateOutputBufferSize(8192, 5461, 0), 67108864u);
  EXPECT_EQ(CalculateOutputBufferSize(320, 240, 123), 123u);
}

TEST(DiagnosticStateTest, BeforeAnyTransformAndOnASoftwareEncoder) {
  ScopedMachine machine(QuenlorEmulation::MachineDescription::SoftwareOnly());
  MediaFoundationH264Encoder engine;
  EXPECT_TRUE(StartsWith(engine.DiagnosticState(),
                         L"mode=sync, adapter=none, vendorId=0x0, deviceId=0x0, "
                         L"featureLevel=0x0, deviceRemovedReason=0x1, rateControl=encoder-default"));
  EXPECT_EQ(engine.DiagnosticFailures(), L"");
  ASSERT_EQ(engine.Initialize(1920, 1080, 0, 30, 2, nullptr), S_OK);
  const std::wstring state = engine.DiagnosticState();
  EXPECT_TRUE(Contains(state, L", encodeSize=1920x1080, "));
  EXPECT_TRUE(Contains(state, L", duplicationApi=none, capture=legacy, captureSize=0x0, "));
  EXPECT_TRUE(Contains(state,
                       L", nativeFailureEvents=1, nativeFailureKinds=1, gpuInit=0x1, gpuLast=0x0, captureInit=0x1, "
                       L"wgcInit=0x1, duplicationInit=0x1, captureLast=0x0, rateControlLast=0x0, lastInput=0x0, "
                       L"lastOutput=0x0"));
}

}  // namespace
