// Whatever path native capture took (either backend, SDR or HDR, idle
// re-delivery, a colour or size change, a lost session, a replaced encoder),
// disposing the encoder gives every device back: a capture texture, frame,
// pool or tone-mapper resource still holding a reference would keep its
// device alive.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "emulation/d3d11/Device.h"
#include "tests/engine/NativeCaptureHost.h"
#include "tests/support/HostTexts.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;
using namespace QuenlorTest;

MachineDescription Duplication() { return CaptureMachine(); }

MachineDescription GraphicsCapture() {
  MachineDescription machine = CaptureMachine();
  machine.osVersion = QuenlorEmulation::OsVersion{};
  return machine;
}

MachineDescription InHdr(MachineDescription machine) {
  QuenlorEmulation::MonitorDescription& monitor = machine.adapters.front().outputs.front();
  monitor.hdr = true;
  monitor.sdrWhiteNits = 200.0f;
  monitor.peakLuminanceNits = 1000.0f;
  return machine;
}

MachineDescription WithDyingEncoder(MachineDescription machine) {
  EncoderDescription spare = machine.encoders.front();
  spare.friendlyName = L"Spare GPU H.264 Encoder";
  spare.clsid.Data3 ^= 0x5A5A;
  spare.behaviour = EncoderDescription{}.behaviour;
  spare.behaviour.providesSamples = true;
  machine.encoders.insert(machine.encoders.begin() + 1, spare);
  machine.encoders.front().behaviour.eventsFailAfterInputs = 2;
  machine.encoders.front().behaviour.eventFailure = E_UNEXPECTED;
  return machine;
}

struct TeardownCase {
  const char* name;
  std::function<MachineDescription()> machine;
  bool graphicsCapture;  // the backend capture starts on
  std::function<void(VirtualMachine&, CaptureHost&)> run;
};
void PrintTo(const TeardownCase& testCase, std::ostream* out) { *out << testCase.name; }

// Two new frames, then an idle second that re-delivers the last one.
void FramesAndARefresh(VirtualMachine& machine, CaptureHost& host) {
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  ChangeDesktop(machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Capture(), 1);
  machine.Clock().Advance(1000);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"captureFrames"), L"3");
}

void HdrSwitchedOn(VirtualMachine& machine, CaptureHost& host) {
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine.Monitors().SetHdr(0, true);
  machine.Clock().Advance(1000);
  for (int call = 0; call < 3; ++call) {
    ChangeDesktop(machine);
    host.Capture();
  }
  EXPECT_EQ(host.Value(L"hdrSource"), L"yes");
}

void ModeChanged(VirtualMachine& machine, CaptureHost& host) {
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine.Monitors().ChangeMode(0, 160, 120);
  for (int call = 0; call < 3; ++call) {
    ChangeDesktop(machine);
    host.Capture();
  }
  EXPECT_TRUE(host.encoder.IsNativeCaptureActive()) << HostFailures(host.encoder);
}

void EncoderDies(VirtualMachine& machine, CaptureHost& host) {
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  ChangeDesktop(machine);
  EXPECT_EQ(host.Capture(), 1);
  ChangeDesktop(machine);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.encoder.EncoderName(), L"Spare GPU H.264 Encoder [Quenlor Virtual Discrete GPU]");
}

// A frame is held when the capture is switched off underneath it.
void CaptureSwitchedOff(VirtualMachine& machine, CaptureHost& host) {
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine.Monitors().CloseCaptureItems(0);
  machine.Monitors().SwitchDesktop(0);
  machine.Faults().Fail("IDXGIOutput5::DuplicateOutput1", E_ACCESSDENIED);
  machine.Faults().Fail("IDXGIOutput1::DuplicateOutput", E_ACCESSDENIED);
  ChangeDesktop(machine);
  EXPECT_LT(host.Capture(), 0);
  EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
  ASSERT_EQ(host.EncodeBitmap(0), 0) << HostLastError(host.encoder);
}

class CaptureTeardownTest : public testing::TestWithParam<TeardownCase> {};

TEST_P(CaptureTeardownTest, DisposingTheEncoderReleasesEveryDevice) {
  ScopedMachine machine(GetParam().machine());
  const std::size_t devicesBefore = QuenlorEmulation::LiveDeviceCount();
  {
    CaptureHost host(*machine);
    ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
    ASSERT_TRUE(host.encoder.IsNativeCaptureActive());
    ASSERT_EQ(host.encoder.IsWindowsGraphicsCaptureActive(), GetParam().graphicsCapture);
    GetParam().run(*machine, host);
    host.encoder.Dispose();
    EXPECT_EQ(QuenlorEmulation::LiveDeviceCount(), devicesBefore) << "after Dispose";
  }
  EXPECT_EQ(QuenlorEmulation::LiveDeviceCount(), devicesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CaptureTeardownTest,
    testing::Values(
        TeardownCase{"DuplicationSdr", Duplication, false, FramesAndARefresh},
        TeardownCase{"DuplicationHdr", [] { return InHdr(Duplication()); }, false, FramesAndARefresh},
        TeardownCase{"GraphicsCaptureSdr", GraphicsCapture, true, FramesAndARefresh},
        TeardownCase{"GraphicsCaptureHdr", [] { return InHdr(GraphicsCapture()); }, true, FramesAndARefresh},
        TeardownCase{"DuplicationHdrSwitchedOn", Duplication, false, HdrSwitchedOn},
        TeardownCase{"GraphicsCaptureHdrSwitchedOn", GraphicsCapture, true, HdrSwitchedOn},
        TeardownCase{"DuplicationModeChange", Duplication, false, ModeChanged},
        TeardownCase{"GraphicsCaptureModeChange", GraphicsCapture, true, ModeChanged},
        TeardownCase{"DuplicationEncoderDies", [] { return WithDyingEncoder(Duplication()); }, false, EncoderDies},
        TeardownCase{"GraphicsCaptureEncoderDies", [] { return WithDyingEncoder(GraphicsCapture()); }, true,
                     EncoderDies},
        TeardownCase{"DuplicationSwitchedOff", Duplication, false, CaptureSwitchedOff},
        TeardownCase{"GraphicsCaptureSwitchedOff", GraphicsCapture, true, CaptureSwitchedOff}),
    [](const testing::TestParamInfo<TeardownCase>& info) { return std::string(info.param.name); });

}  // namespace
