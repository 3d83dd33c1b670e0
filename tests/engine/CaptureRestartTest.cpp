// Capture switched off by a failure starts again by itself on a later poll:
// a second after the failure, then backing off while it cannot start, with
// host bitmaps working all along; a GPU reset brings capture back on a new
// device at once, and an encoder that lost its device to a failure is
// replaced by one with a device.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "emulation/d3d11/Device.h"
#include "tests/engine/NativeCaptureHost.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;
using namespace QuenlorTest;

constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0xC00D36B6);
constexpr std::uint64_t kStart = 50'000;

// The stream set up at kStart by the machine's clock, its first frame captured.
void StartStreaming(VirtualMachine& machine, CaptureHost& host) {
  machine.Clock().Set(kStart);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
}

// One call of the captured frame's road failing once.
struct TransientFault {
  const char* name;
  const char* call;
  HRESULT result;
};

void PrintTo(const TransientFault& fault, std::ostream* out) { *out << fault.name; }

class TransientCaptureFaultTest : public testing::TestWithParam<TransientFault> {};

TEST_P(TransientCaptureFaultTest, CaptureComesBackOnTheFirstPollASecondLater) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(*machine, host));
  ChangeDesktop(*machine);
  machine->Faults().Fail(GetParam().call, GetParam().result);
  EXPECT_EQ(host.Capture(), GetParam().result);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Encode captured H.264 frame", GetParam().result));
  ASSERT_FALSE(host.encoder.IsNativeCaptureActive());

  // Host bitmaps work at once, on the GPU, and start no attempt.
  machine->Clock().Advance(999);
  ASSERT_EQ(host.EncodeBitmap(1), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
  EXPECT_EQ(host.Capture(), kNotInitialized);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Capture frame", kNotInitialized));
  EXPECT_EQ(host.Value(L"captureRestarts"), L"0");

  machine->Clock().Advance(1);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_TRUE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.Value(L"captureRestarts"), L"1");
  EXPECT_EQ(host.Value(L"captureLast"), L"0x0");
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.collector.frames.size(), 4u);
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    CaptureRestart, TransientCaptureFaultTest,
    testing::Values(TransientFault{"Blt", "ID3D11VideoContext::VideoProcessorBlt", E_FAIL},
                    TransientFault{"InputView", "ID3D11VideoDevice::CreateVideoProcessorInputView", E_INVALIDARG},
                    TransientFault{"AddBuffer", "IMFSample::AddBuffer", E_FAIL}),
    [](const testing::TestParamInfo<TransientFault>& info) { return std::string(info.param.name); });

// While no session can be built, each failed attempt doubles the wait for
// the next, up to 32 seconds; the first attempt that can start brings
// capture back, and a captured frame makes the next wait a second again.
TEST(CaptureRestartTest, AttemptsBackOffWhileNoSessionStartsAndOnlyPollsMakeThem) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(*machine, host));
  machine->Monitors().ChangeMode(0);
  QuenlorEmulation::FaultRule& duplicate1 =
      machine->Faults().Fail("IDXGIOutput5::DuplicateOutput1", E_ACCESSDENIED).Always();
  QuenlorEmulation::FaultRule& duplicate =
      machine->Faults().Fail("IDXGIOutput1::DuplicateOutput", DXGI_ERROR_UNSUPPORTED).Always();
  EXPECT_EQ(host.Capture(), DXGI_ERROR_ACCESS_LOST);
  ASSERT_FALSE(host.encoder.IsNativeCaptureActive());

  // Where each attempt falls, in milliseconds after the failure.
  const std::vector<std::uint64_t> attempts{1000, 3000, 7000, 15000, 31000, 63000, 95000};
  std::uint64_t restarts = 0;
  for (const std::uint64_t at : attempts) {
    machine->Clock().Set(kStart + at - 1);
    EXPECT_EQ(host.Capture(), kNotInitialized) << at;
    // A bitmap at any time costs no attempt.
    machine->Clock().Set(kStart + at);
    const std::uint32_t duplicationsBefore = duplicate.MatchedCalls();
    ASSERT_EQ(host.EncodeBitmap(static_cast<int>(restarts)), 0) << HostLastError(host.encoder);
    EXPECT_EQ(duplicate.MatchedCalls(), duplicationsBefore) << at;
    EXPECT_EQ(host.Value(L"captureRestarts"), std::to_wstring(restarts)) << at;
    EXPECT_EQ(host.Capture(), kNotInitialized) << at;
    EXPECT_EQ(duplicate.MatchedCalls(), duplicationsBefore + 1) << at;
    EXPECT_EQ(host.Value(L"captureRestarts"), std::to_wstring(++restarts)) << at;
  }
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
  EXPECT_GE(duplicate1.FailedCalls(), 1u);

  machine->Faults().Clear();
  machine->Clock().Set(kStart + 127000);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"captureRestarts"), L"8");
  // Lost again: the wait is back to one second.
  machine->Monitors().ChangeMode(0);
  machine->Faults().Fail("IDXGIOutput5::DuplicateOutput1", E_ACCESSDENIED).Always();
  machine->Faults().Fail("IDXGIOutput1::DuplicateOutput", DXGI_ERROR_UNSUPPORTED).Always();
  EXPECT_EQ(host.Capture(), DXGI_ERROR_ACCESS_LOST);
  machine->Faults().Clear();
  machine->Clock().Advance(999);
  EXPECT_EQ(host.Capture(), kNotInitialized);
  machine->Clock().Advance(1);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"captureRestarts"), L"9");
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), host.collector.frames.size());
}

// A capture start that fails at set-up is tried again like a lost one.
TEST(CaptureRestartTest, ACaptureThatCannotStartAtSetupStartsOnAPollASecondLater) {
  ScopedMachine machine(CaptureMachine());
  machine->Clock().Set(kStart);
  machine->Faults().Fail("IDXGIOutput5::DuplicateOutput1", E_ACCESSDENIED);
  machine->Faults().Fail("IDXGIOutput1::DuplicateOutput", E_ACCESSDENIED);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.Capture(), kNotInitialized);
  machine->Clock().Advance(1000);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"captureRestarts"), L"1");
}

// A converter that could not be made when capture stopped leaves bitmaps on
// the CPU; the next attempt makes it again, and capture comes back with it.
TEST(CaptureRestartTest, AConverterThatCouldNotBeMadeIsMadeAgainByTheNextAttempt) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(*machine, host));
  ChangeDesktop(*machine);
  machine->Faults().Fail("ID3D11VideoContext::VideoProcessorBlt", E_FAIL);
  machine->Faults().Fail("ID3D11VideoDevice::CreateVideoProcessorEnumerator", E_OUTOFMEMORY);
  EXPECT_EQ(host.Capture(), E_FAIL);
  EXPECT_EQ(host.Value(L"gpuInit"), L"0x8007000E");
  machine->Clock().Advance(1000);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"captureRestarts"), L"1");
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
  EXPECT_EQ(host.Value(L"gpuInit"), L"0x0");
}

// A GPU reset takes the device and the encoder's work with it, not the
// encoder: the same encoder comes back on a new device, and so does capture,
// within the polls of the next two seconds.
TEST(CaptureRestartTest, AfterAGpuResetTheSameEncoderCapturesAgainOnANewDevice) {
  ScopedMachine machine(CaptureMachine());
  machine->Clock().Set(kStart);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  const std::wstring encoderName = host.encoder.EncoderName();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  QuenlorEmulation::RemoveDevicesOnAdapter(machine->Description().adapters.front().luid, DXGI_ERROR_DEVICE_RESET);

  // The poll that meets the lost device replaces encoder and device, the
  // next one captures again, with a key frame.
  ChangeDesktop(*machine);
  EXPECT_EQ(host.Capture(), 1);
  // Work on a lost device is refused as removed; the device says why.
  const std::wstring lastError = HostLastError(host.encoder);
  EXPECT_TRUE(StartsWith(lastError, FailureText(L"Hardware H.264 encoder failed", DXGI_ERROR_DEVICE_REMOVED)))
      << lastError;
  EXPECT_TRUE(Contains(lastError, L", deviceRemovedReason=0x887A0007, ")) << lastError;
  machine->Clock().Advance(100);
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.encoder.EncoderName(), encoderName);
  EXPECT_TRUE(host.encoder.IsHardwareAccelerated());
  EXPECT_TRUE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.Value(L"deviceRemovedReason"), L"0x0");
  ASSERT_GE(host.collector.frames.size(), 3u);
  EXPECT_EQ(host.collector.frames.back().type, Quenlor::Encoder::FrameType::IDR);
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), host.collector.frames.size());
  ASSERT_EQ(host.EncodeBitmap(3), 0) << HostLastError(host.encoder);
}

// How a replacement hardware encoder comes to have no device although its
// GPU could give it one: a step of selection fails once as recovery runs.
struct MissedDevice {
  const char* name;
  const char* call;
  HRESULT result;
  const wchar_t* encoderWithoutDevice;  // the replacement's name
};

void PrintTo(const MissedDevice& missed, std::ostream* out) { *out << missed.name; }

class MissedDeviceTest : public testing::TestWithParam<MissedDevice> {};

// The replacement streams bitmaps on the CPU, but nothing can be captured
// without a device: a later restart attempt selects again, and capture
// comes back on the encoder with its device, with a key frame.
TEST_P(MissedDeviceTest, ARestartAttemptSelectsAnEncoderWithADevice) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(*machine, host));
  const std::wstring encoderName = host.encoder.EncoderName();
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  // Reset after it took frames, so the encoder is not excluded.
  QuenlorEmulation::RemoveDevicesOnAdapter(machine->Description().adapters.front().luid, DXGI_ERROR_DEVICE_RESET);
  machine->Faults().Fail(GetParam().call, GetParam().result);
  ChangeDesktop(*machine);
  EXPECT_EQ(host.Capture(), 1);
  ASSERT_TRUE(host.encoder.IsHardwareAccelerated());
  EXPECT_EQ(host.encoder.EncoderName(), GetParam().encoderWithoutDevice);
  EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
  ASSERT_EQ(host.EncodeBitmap(1), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"conversion"), L"cpu");

  // The first attempt meets the same failure and finds no device either;
  // the next one, two seconds later, does.
  machine->Clock().Advance(999);
  EXPECT_EQ(host.Capture(), kNotInitialized);
  EXPECT_EQ(host.Value(L"captureRestarts"), L"0");
  machine->Faults().Fail(GetParam().call, GetParam().result);
  machine->Clock().Advance(1);
  EXPECT_EQ(host.Capture(), kNotInitialized);
  EXPECT_EQ(host.Value(L"captureRestarts"), L"1");
  EXPECT_EQ(host.encoder.EncoderName(), GetParam().encoderWithoutDevice);
  machine->Clock().Advance(1999);
  EXPECT_EQ(host.Capture(), kNotInitialized);
  machine->Clock().Advance(1);
  ChangeDesktop(*machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"captureRestarts"), L"2");
  EXPECT_EQ(host.encoder.EncoderName(), encoderName);
  EXPECT_TRUE(host.encoder.IsNativeCaptureActive());
  ASSERT_EQ(host.EncodeBitmap(2), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");

  using Type = Quenlor::Encoder::FrameType;
  std::vector<Type> types;
  for (const auto& frame : host.collector.frames) types.push_back(frame.type);
  // Captured, captured, the bitmap on the replacement, captured on the
  // encoder with a device, a bitmap beside it.
  EXPECT_EQ(types, (std::vector<Type>{Type::IDR, Type::P, Type::IDR, Type::IDR, Type::P}));
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), host.collector.frames.size());
}

INSTANTIATE_TEST_SUITE_P(CaptureRestart, MissedDeviceTest,
                         testing::Values(
                             // The monitor's GPU lists no encoder: the one found without an adapter has no device.
                             MissedDevice{"AdapterListing", "MFTEnum2", E_FAIL,
                                          L"Quenlor Virtual GPU H.264 Encoder MFT"},
                             MissedDevice{"AdapterCandidate", "IMFActivate::ActivateObject", E_FAIL,
                                          L"Quenlor Virtual GPU H.264 Encoder MFT"},
                             // The encoder of the monitor's GPU, without the device it was to get.
                             MissedDevice{"Device", "D3D11CreateDevice", E_OUTOFMEMORY,
                                          L"Quenlor Virtual GPU H.264 Encoder MFT [Quenlor Virtual Discrete GPU]"}),
                         [](const testing::TestParamInfo<MissedDevice>& info) { return std::string(info.param.name); });

// Where no device can be had by any attempt, the encoder is kept and no
// attempt is made: selection would only find the same, at a key frame's cost.
TEST(CaptureRestartTest, AnEncoderThatCanHaveNoDeviceIsKeptAndNoAttemptIsMade) {
  struct Case {
    const char* name;
    void (*adjust)(MachineDescription&);
  };
  const Case cases[] = {
      {"encoder not Direct3D 11 aware", [](MachineDescription& m) { m.encoders.front().d3d11Aware = false; }},
      {"no adapter-bound enumeration", [](MachineDescription& m) { m.RemoveExport(L"mfplat.dll", "MFTEnum2"); }},
      // Listed by no GPU of the machine, only without an adapter.
      {"encoder of no adapter",
       [](MachineDescription& m) {
         m.encoders.front().adapterLuid = LUID{0x0000D1A5, 0};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineDescription description = CaptureMachine();
    c.adjust(description);
    ScopedMachine machine(description);
    CaptureHost host(*machine);
    machine->Clock().Set(kStart);
    ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
    ASSERT_TRUE(host.encoder.IsHardwareAccelerated());
    EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
    machine->Trace().Start();
    for (int second = 1; second <= 100; ++second) {
      machine->Clock().Advance(1000);
      EXPECT_EQ(host.Capture(), kNotInitialized);
    }
    EXPECT_EQ(host.Value(L"captureRestarts"), L"0");
    EXPECT_EQ(machine->Trace().Count("IMFActivate::ActivateObject"), 0u);
  }
}

}  // namespace
