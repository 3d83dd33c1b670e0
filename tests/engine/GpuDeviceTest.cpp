// A hardware encoder's Direct3D 11 device: created on the encoder's adapter,
// shared through a DXGI device manager, reported in the diagnostic line, and
// every step of it that can fail named where the host looks. The encoder
// then goes on without a device.
#include <gtest/gtest.h>

#include <ostream>

#include "emulation/d3d11/Device.h"
#include "emulation/machine/NamedMachines.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::FindNamedMachine;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

MachineDescription Named(const char* name) { return *FindNamedMachine(name); }

HRESULT Initialize(MediaFoundationH264Encoder& engine) {
  return engine.Initialize(kWidth, kHeight, 1000000, 30.0f, 1.0f, nullptr);
}

HRESULT EncodeFrames(MediaFoundationH264Encoder& engine, int count, std::vector<EncodedFrame>& frames) {
  HRESULT hr = S_OK;
  for (int index = 0; index < count && SUCCEEDED(hr); ++index) {
    const Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth, kHeight, index);
    hr = engine.EncodeBgra(const_cast<Quenlor::BgraBitmap&>(bitmap).Pixels(), bitmap.Stride(), frames);
  }
  return hr;
}

TEST(GpuDeviceTest, TheDefaultMachinesEncoderGetsADeviceOfItsAdapter) {
  ScopedMachine machine(Named("default"));
  {
    MediaFoundationH264Encoder engine;
    ASSERT_EQ(Initialize(engine), S_OK) << HostLastError(engine);
    EXPECT_TRUE(engine.IsHardwareAccelerated());
    EXPECT_TRUE(StartsWith(engine.DiagnosticState(),
                           L"mode=async, adapter=Quenlor Virtual Discrete GPU, vendorId=0x10DE, deviceId=0x2704, "
                           L"featureLevel=0xB100, deviceRemovedReason=0x0, "))
        << engine.DiagnosticState();
    EXPECT_EQ(QuenlorEmulation::LiveDeviceCount(), 1u);
    std::vector<EncodedFrame> frames;
    ASSERT_EQ(EncodeFrames(engine, 4, frames), S_OK) << HostLastError(engine);
    EXPECT_EQ(frames.size(), 4u);  // each picture back in its own call
    EXPECT_EQ(HostFailures(engine), L"");
  }
  // The device goes with the encoder.
  EXPECT_EQ(QuenlorEmulation::LiveDeviceCount(), 0u);
}

// Without a device manager a hardware encoder still works, from memory
// samples; that is not a failure.
TEST(GpuDeviceTest, NoDeviceManagerIsNotAFailure) {
  struct Case {
    const char* name;
    void (*adjust)(MachineDescription&);
  };
  const Case cases[] = {
      {"encoder not Direct3D 11 aware", [](MachineDescription& m) { m.encoders.front().d3d11Aware = false; }},
      {"no MFCreateDXGIDeviceManager",
       [](MachineDescription& m) { m.RemoveExport(L"mfplat.dll", "MFCreateDXGIDeviceManager"); }},
  };
  for (const Case& c : cases) {
    MachineDescription description = Named("default");
    c.adjust(description);
    ScopedMachine machine(description);
    MediaFoundationH264Encoder engine;
    ASSERT_EQ(Initialize(engine), S_OK) << c.name;
    EXPECT_TRUE(engine.IsHardwareAccelerated()) << c.name;
    EXPECT_TRUE(Contains(engine.DiagnosticState(), L", featureLevel=0x0, deviceRemovedReason=0x1, ")) << c.name;
    EXPECT_TRUE(Contains(engine.DiagnosticState(), L", conversion=cpu, ")) << c.name;
    EXPECT_TRUE(Contains(engine.DiagnosticState(), L", gpuInit=0x1, ")) << c.name;
    EXPECT_EQ(HostFailures(engine), L"") << c.name;
    EXPECT_EQ(QuenlorEmulation::LiveDeviceCount(), 0u) << c.name;
    std::vector<EncodedFrame> frames;
    EXPECT_EQ(EncodeFrames(engine, 3, frames), S_OK) << c.name;
    EXPECT_EQ(frames.size(), 3u) << c.name;  // each frame back in its own call
  }
}

TEST(GpuDeviceTest, ARuntimeWithoutLevel11_1IsAskedAgainFrom11_0) {
  MachineDescription description = Named("default");
  description.adapters.front().rejectsFeatureLevel11_1 = true;
  ScopedMachine machine(description);
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(Initialize(engine), S_OK);
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L", featureLevel=0xB000, deviceRemovedReason=0x0, "));
  EXPECT_EQ(HostFailures(engine),
            L"nativeFailureEvents=1, nativeFailureKinds=1; [1] Create D3D11 video device with feature level 11.1 "
            L"failed [HRESULT=0x80070057, name=E_INVALIDARG] (One or more arguments are not valid.)");
}

struct DeviceFault {
  const char* name;
  void (*arm)(QuenlorEmulation::FaultPlan& faults);
  const wchar_t* step;  // the failed step; the device manager's failure is recorded after it
  bool onShutdown = false;
};

void PrintTo(const DeviceFault& fault, std::ostream* out) { *out << fault.name; }

class GpuDeviceFaultTest : public testing::TestWithParam<DeviceFault> {};

// Each failed step of the device set-up leaves the encoder streaming from
// memory samples, with the step and then the device manager recorded.
TEST_P(GpuDeviceFaultTest, NamesTheStepAndGoesOnWithoutADevice) {
  const DeviceFault& fault = GetParam();
  ScopedMachine machine(Named("default"));
  MediaFoundationH264Encoder engine;
  if (!fault.onShutdown) fault.arm(machine->Faults());
  ASSERT_EQ(Initialize(engine), S_OK) << HostLastError(engine);
  EXPECT_TRUE(engine.IsHardwareAccelerated());
  if (fault.onShutdown) {
    fault.arm(machine->Faults());
    engine.Shutdown();
    EXPECT_TRUE(Contains(HostFailures(engine), std::wstring(fault.step) + L" failed [HRESULT=0x80004005, name=E_FAIL]"))
        << HostFailures(engine);
    return;
  }
  const std::wstring failures = HostFailures(engine);
  const std::wstring step = std::wstring(fault.step) + L" failed [HRESULT=0x80004005, name=E_FAIL]";
  const std::wstring manager = L"Configure H.264 encoder D3D11 device manager failed [HRESULT=0x80004005, name=E_FAIL]";
  ASSERT_TRUE(Contains(failures, step)) << failures;
  if (fault.step != std::wstring(L"Read selected D3D11 adapter description")) {
    EXPECT_TRUE(Contains(failures, manager)) << failures;
    EXPECT_LT(failures.find(step), failures.find(manager)) << failures;
    EXPECT_TRUE(Contains(engine.DiagnosticState(), L", deviceRemovedReason=0x1, ")) << engine.DiagnosticState();
    EXPECT_TRUE(Contains(engine.DiagnosticState(), L", gpuInit=0x80004005, ")) << engine.DiagnosticState();
    EXPECT_EQ(QuenlorEmulation::LiveDeviceCount(), 0u);
  }
  std::vector<EncodedFrame> frames;
  EXPECT_EQ(EncodeFrames(engine, 3, frames), S_OK) << HostLastError(engine);
  EXPECT_EQ(frames.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GpuDeviceFaultTest,
    testing::Values(
        // The second attribute store read is the device manager's own.
        DeviceFault{
            "Attributes",
            [](QuenlorEmulation::FaultPlan& f) { f.Fail("IMFTransform::GetAttributes", E_FAIL).FromCall(2).Times(1); },
            L"Get H.264 encoder D3D11 attributes"},
        DeviceFault{"AwareAttribute",
                    [](QuenlorEmulation::FaultPlan& f) {
                      f.Fail("IMFAttributes::GetUINT32", E_FAIL).WithKey(MF_SA_D3D11_AWARE);
                    },
                    L"Read MF_SA_D3D11_AWARE attribute"},
        DeviceFault{"CreateDevice",
                    [](QuenlorEmulation::FaultPlan& f) { f.Fail("D3D11CreateDevice", E_FAIL).Always(); },
                    L"Create D3D11 video device"},
        DeviceFault{"Multithread",
                    [](QuenlorEmulation::FaultPlan& f) {
                      f.Fail("IUnknown::QueryInterface", E_FAIL).WithKey(IID_ID3D10Multithread);
                    },
                    L"Enable D3D11 multithread protection"},
        DeviceFault{"CreateManager",
                    [](QuenlorEmulation::FaultPlan& f) { f.Fail("MFCreateDXGIDeviceManager", E_FAIL); },
                    L"Create Media Foundation DXGI device manager"},
        DeviceFault{"ResetDevice",
                    [](QuenlorEmulation::FaultPlan& f) { f.Fail("IMFDXGIDeviceManager::ResetDevice", E_FAIL); },
                    L"Reset Media Foundation DXGI device manager"},
        DeviceFault{"Attach",
                    [](QuenlorEmulation::FaultPlan& f) {
                      f.Fail("IMFTransform::ProcessMessage", E_FAIL).WithValue(MFT_MESSAGE_SET_D3D_MANAGER);
                    },
                    L"Attach D3D11 device manager to H.264 encoder"},
        // The description is read once more when the device is made; a failure there only loses the text.
        DeviceFault{
            "AdapterDescription",
            [](QuenlorEmulation::FaultPlan& f) { f.Fail("IDXGIAdapter1::GetDesc1", E_FAIL).FromCall(3).Times(1); },
            L"Read selected D3D11 adapter description"},
        DeviceFault{"Detach",
                    [](QuenlorEmulation::FaultPlan& f) {
                      f.Fail("IMFTransform::ProcessMessage", E_FAIL).WithValue(MFT_MESSAGE_SET_D3D_MANAGER);
                    },
                    L"Detach D3D11 device manager from H.264 encoder", true}),
    [](const testing::TestParamInfo<DeviceFault>& info) { return std::string(info.param.name); });

// A device removed while streaming takes the hardware encoder with it: the
// host's call fails with the device's reason, and the line shows it.
TEST(GpuDeviceTest, DeviceRemovedMidStreamIsReportedWithItsReason) {
  ScopedMachine machine(Named("default"));
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(Initialize(engine), S_OK);
  std::vector<EncodedFrame> frames;
  ASSERT_EQ(EncodeFrames(engine, 3, frames), S_OK);
  QuenlorEmulation::RemoveDevicesOnAdapter(machine->Description().adapters.front().luid, DXGI_ERROR_DEVICE_HUNG);
  // The call recovers onto another encoder; the state line of the abandoned
  // one, taken before its tear-down, carries the reason.
  EXPECT_EQ(EncodeFrames(engine, 1, frames), S_OK);
  const std::wstring lastError = HostLastError(engine);
  EXPECT_TRUE(StartsWith(lastError,
                         L"Hardware H.264 encoder failed failed [HRESULT=0x887A0006, "
                         L"name=DXGI_ERROR_DEVICE_HUNG] (The graphics device stopped responding to "
                         L"commands.); encoder=Quenlor Virtual GPU H.264 Encoder MFT"))
      << lastError;
  EXPECT_TRUE(Contains(lastError,
                       L"; state={mode=async, adapter=Quenlor Virtual Discrete GPU, vendorId=0x10DE, "
                       L"deviceId=0x2704, featureLevel=0xB100, deviceRemovedReason=0x887A0006, "))
      << lastError;
  EXPECT_TRUE(Contains(HostFailures(engine), L"Process H.264 encoder input sample failed [HRESULT=0x887A0006"));
}

// The hardware encoder uses its device from its own threads, so the
// device the engine makes for it must be multithread-protected: a race is
// not needed to show that it is not.
TEST(GpuDeviceTest, TheEncodersDeviceIsMultithreadProtected) {
  ScopedMachine machine(Named("default"));
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(Initialize(engine), S_OK);
  ASSERT_TRUE(engine.IsHardwareAccelerated());
  EXPECT_EQ(QuenlorEmulation::LiveDeviceCount(), 1u);
  EXPECT_EQ(QuenlorEmulation::UnprotectedLiveDeviceCount(), 0u);
}

}  // namespace
