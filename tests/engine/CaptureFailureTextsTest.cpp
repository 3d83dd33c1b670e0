// Every failing step of Desktop Duplication and of the converter on the
// capture path, reached through the host: one fault per row, and the step's
// text where the host reads it, under the component the engine names.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "emulation/dxgi/DxgiOutputs.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "tests/engine/NativeCaptureHost.h"
#include "tests/support/HostTexts.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

enum class When {
  AtSetup,       // the machine itself refuses capture when the stream starts
  OnFirstFrame,  // the fault is met by the first captured frame
  OnRebuild,     // the first frame is fine; a mode change makes capture start again, and that meets the fault
  OnSizeChange,  // the same with a new resolution, which starts Windows Graphics Capture again
};

struct CaptureTextCase {
  const char* name;
  When when;
  std::function<void(MachineDescription&)> adjust;
  std::function<void(VirtualMachine&)> inject;
  const wchar_t* text;  // as the host reads it
  HRESULT result;
};

void PrintTo(const CaptureTextCase& testCase, std::ostream* out) { *out << testCase.name; }

// The capture machine with the pointer shown, so that frames paint it.
MachineDescription PointerMachine() {
  MachineDescription machine = CaptureMachine();
  QuenlorEmulation::MonitorDescription& monitor = machine.adapters.front().outputs.front();
  monitor.pointerVisible = true;
  monitor.pointer = POINT{40, 30};
  return machine;
}

class CaptureFailureTextTest : public testing::TestWithParam<CaptureTextCase> {};

TEST_P(CaptureFailureTextTest, TheHostReadsTheFailingStep) {
  const CaptureTextCase& row = GetParam();
  MachineDescription description = PointerMachine();
  if (row.adjust) row.adjust(description);
  ScopedMachine machine(description);
  CaptureHost host(*machine);
  if (row.when == When::AtSetup && row.inject) row.inject(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  if (row.when == When::OnFirstFrame) {
    row.inject(*machine);
    host.Capture();
  } else if (row.when == When::OnRebuild || row.when == When::OnSizeChange) {
    ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
    if (row.when == When::OnRebuild) {
      machine->Monitors().ChangeMode(0);
    } else {
      machine->Monitors().ChangeMode(0, kCaptureWidth / 2, kCaptureHeight / 2);
    }
    row.inject(*machine);
    host.Capture();
  }
  const std::wstring expected = MediaFoundationH264Encoder::FormatFailure(row.text, row.result, {});
  const std::wstring failures = HostFailures(host.encoder);
  EXPECT_TRUE(Contains(failures, expected))
      << "expected " << testing::PrintToString(expected) << "\n in " << testing::PrintToString(failures);
}

void FailOnce(VirtualMachine& machine, const char* call, HRESULT result) { machine.Faults().Fail(call, result); }

std::function<void(VirtualMachine&)> Fails(const char* call, HRESULT result) {
  return [call, result](VirtualMachine& machine) { FailOnce(machine, call, result); };
}

std::function<void(VirtualMachine&)> RefusesInterface(const IID& iid) {
  return [&iid](VirtualMachine& machine) {
    machine.Faults().Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(iid);
  };
}

// The monitor's GPU has no encoder; a second GPU's encoder takes the stream
// and cannot duplicate a monitor it does not drive.
void EncoderOnAnotherGpu(MachineDescription& machine) {
  QuenlorEmulation::AdapterDescription other = GpuAdapter(L"Second GPU", LUID{0x7777, 0}, 4000);
  other.outputs.clear();
  EncoderDescription& encoder = machine.encoders.front();
  encoder.adapterLuid = other.luid;
  machine.adapters.insert(machine.adapters.begin() + 1, other);
}

#define POLLING L"Desktop Duplication frame polling / "
#define STARTING L"Desktop Duplication initialization / "

INSTANTIATE_TEST_SUITE_P(
    DesktopDuplication, CaptureFailureTextTest,
    testing::Values(CaptureTextCase{"DeviceNotDxgi",
                                    When::OnRebuild,
                                    {},
                                    RefusesInterface(IID_IDXGIDevice),
                                    STARTING L"Query IDXGIDevice for Desktop Duplication",
                                    E_NOINTERFACE},
                    CaptureTextCase{"Adapter",
                                    When::OnRebuild,
                                    {},
                                    Fails("IDXGIDevice::GetAdapter", E_FAIL),
                                    STARTING L"Get DXGI adapter for Desktop Duplication",
                                    E_FAIL},
                    CaptureTextCase{"Outputs",
                                    When::OnRebuild,
                                    {},
                                    Fails("IDXGIAdapter::EnumOutputs", E_ACCESSDENIED),
                                    STARTING L"Enumerate Desktop Duplication outputs",
                                    E_ACCESSDENIED},
                    CaptureTextCase{"OutputDescription",
                                    When::OnRebuild,
                                    {},
                                    Fails("IDXGIOutput::GetDesc", E_FAIL),
                                    STARTING L"Read Desktop Duplication output description",
                                    E_FAIL},
                    CaptureTextCase{"Windows7Output",
                                    When::AtSetup,
                                    [](MachineDescription& m) { m.dxgiOutputVersion = 0; },
                                    {},
                                    STARTING L"Query IDXGIOutput1",
                                    E_NOINTERFACE},
                    CaptureTextCase{"MonitorOfAnotherGpu",
                                    When::AtSetup,
                                    EncoderOnAnotherGpu,
                                    {},
                                    STARTING L"Find Desktop Duplication output for monitor",
                                    DXGI_ERROR_NOT_FOUND},
                    CaptureTextCase{"Rotated",
                                    When::AtSetup,
                                    [](MachineDescription& m) { m.adapters.front().outputs.front().rotation = 2; },
                                    {},
                                    STARTING L"Use rotated Desktop Duplication bitmap capture",
                                    DXGI_ERROR_UNSUPPORTED},
                    CaptureTextCase{"SessionSize",
                                    When::OnRebuild,
                                    {},
                                    Fails("IDXGIOutputDuplication::GetDesc", E_FAIL),
                                    STARTING L"Validate Desktop Duplication surface size",
                                    E_INVALIDARG},
                    CaptureTextCase{"ColorState",
                                    When::OnRebuild,
                                    {},
                                    Fails("CreateDXGIFactory1", E_OUTOFMEMORY),
                                    STARTING L"Read Desktop Duplication monitor color space",
                                    E_OUTOFMEMORY},
                    CaptureTextCase{"ColorChange",
                                    When::OnFirstFrame,
                                    {},
                                    [](VirtualMachine& vm) {
                                      vm.Monitors().SetHdr(0, true);
                                      vm.Clock().Advance(1000);
                                    },
                                    POLLING L"Refresh Desktop Duplication color space",
                                    DXGI_ERROR_ACCESS_LOST},
                    CaptureTextCase{"FrameNotATexture",
                                    When::OnFirstFrame,
                                    {},
                                    RefusesInterface(IID_ID3D11Texture2D),
                                    POLLING L"Query Desktop Duplication frame texture",
                                    E_NOINTERFACE},
                    CaptureTextCase{"FrameCopy",
                                    When::OnFirstFrame,
                                    {},
                                    Fails("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY),
                                    POLLING L"Convert Desktop Duplication frame to SDR",
                                    E_OUTOFMEMORY},
                    CaptureTextCase{"CursorInfo",
                                    When::OnFirstFrame,
                                    {},
                                    Fails("GetCursorInfo", E_ACCESSDENIED),
                                    POLLING L"Read cursor for Desktop Duplication composition",
                                    E_ACCESSDENIED},
                    CaptureTextCase{"CursorSurface",
                                    When::OnFirstFrame,
                                    {},
                                    RefusesInterface(IID_IDXGISurface1),
                                    POLLING L"Query IDXGISurface1 for cursor composition",
                                    E_NOINTERFACE},
                    CaptureTextCase{"CursorDeviceContext",
                                    When::OnFirstFrame,
                                    {},
                                    Fails("IDXGISurface1::GetDC", E_FAIL),
                                    POLLING L"Get GDI device context for cursor composition",
                                    E_FAIL},
                    CaptureTextCase{"CursorDraw",
                                    When::OnFirstFrame,
                                    {},
                                    Fails("DrawIconEx", HRESULT_FROM_WIN32(ERROR_INVALID_CURSOR_HANDLE)),
                                    POLLING L"Draw cursor on Desktop Duplication frame",
                                    HRESULT_FROM_WIN32(ERROR_INVALID_CURSOR_HANDLE)},
                    CaptureTextCase{"CursorDeviceContextRelease",
                                    When::OnFirstFrame,
                                    {},
                                    Fails("IDXGISurface1::ReleaseDC", E_FAIL),
                                    POLLING L"Release GDI device context after cursor composition",
                                    E_FAIL},
                    CaptureTextCase{"FrameRelease",
                                    When::OnFirstFrame,
                                    {},
                                    Fails("IDXGIOutputDuplication::ReleaseFrame", E_FAIL),
                                    POLLING L"Release Desktop Duplication frame",
                                    E_FAIL}),
    [](const testing::TestParamInfo<CaptureTextCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    CaptureConverter, CaptureFailureTextTest,
    testing::Values(
        CaptureTextCase{"CapturedTextureView",
                        When::OnFirstFrame,
                        {},
                        Fails("ID3D11VideoDevice::CreateVideoProcessorInputView", E_OUTOFMEMORY),
                        L"Convert captured BGRA texture to GPU NV12 / Create D3D11 input view for captured texture",
                        E_OUTOFMEMORY},
        CaptureTextCase{"SurfaceBuffer",
                        When::OnFirstFrame,
                        {},
                        Fails("MFCreateDXGISurfaceBuffer", E_OUTOFMEMORY),
                        L"Wrap captured GPU NV12 texture in input sample",
                        E_OUTOFMEMORY},
        CaptureTextCase{"RefusedSample",
                        When::OnFirstFrame,
                        {},
                        Fails("IMFTransform::ProcessInput", E_FAIL),
                        L"Submit captured-texture input sample",
                        E_FAIL},
        CaptureTextCase{"EventsBeforeInput",
                        When::OnFirstFrame,
                        {},
                        Fails("IMFMediaEventGenerator::GetEvent", E_UNEXPECTED),
                        L"Pump asynchronous H.264 events before captured texture input",
                        E_UNEXPECTED},
        CaptureTextCase{"ImmediateContext",
                        When::OnRebuild,
                        {},
                        Fails("ID3D11Device::GetImmediateContext", E_FAIL),
                        L"Get D3D11 immediate context for color conversion",
                        E_NOINTERFACE},
        CaptureTextCase{
            "RenderTargetSurface",
            When::OnRebuild,
            {},
            [](VirtualMachine& vm) { vm.Faults().Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY).Times(2); },
            L"Create render-target NV12 output surface",
            E_OUTOFMEMORY}),
    [](const testing::TestParamInfo<CaptureTextCase>& info) { return std::string(info.param.name); });

// The capture machine on a Windows that has Graphics Capture.
void WithGraphicsCapture(MachineDescription& machine) { machine.osVersion = QuenlorEmulation::OsVersion{}; }

template <class Adjust>
std::function<void(MachineDescription&)> WithGraphicsCaptureAnd(Adjust adjust) {
  return [adjust](MachineDescription& machine) {
    WithGraphicsCapture(machine);
    adjust(machine);
  };
}

std::function<void(VirtualMachine&)> FailsFromCall(const char* call, HRESULT result, std::uint32_t nth) {
  return [call, result, nth](VirtualMachine& machine) { machine.Faults().Fail(call, result).FromCall(nth); };
}

void HdrMonitor(MachineDescription& machine) { machine.adapters.front().outputs.front().hdr = true; }

#define GRAPHICS_POLLING L"Windows Graphics Capture frame polling / "
#define GRAPHICS_STARTING L"Windows Graphics Capture initialization / "

INSTANTIATE_TEST_SUITE_P(
    GraphicsCapture, CaptureFailureTextTest,
    testing::Values(
        CaptureTextCase{"WindowsVersion", When::AtSetup, WithGraphicsCapture, Fails("RtlGetVersion", E_FAIL),
                        GRAPHICS_STARTING L"Read Windows version for Graphics Capture support",
                        static_cast<HRESULT>(0xC000000D)},
        CaptureTextCase{"Runtime", When::AtSetup, WithGraphicsCapture,
                        // Stopping the capture enters the apartment too, and ignores a failure.
                        [](VirtualMachine& vm) { vm.Faults().Fail("RoInitialize", E_OUTOFMEMORY).Always(); },
                        GRAPHICS_STARTING L"Initialize Windows Runtime", E_OUTOFMEMORY},
        CaptureTextCase{"SessionFactory", When::AtSetup, WithGraphicsCapture,
                        Fails("RoGetActivationFactory", REGDB_E_CLASSNOTREG),
                        GRAPHICS_STARTING L"Get GraphicsCaptureSession activation factory", REGDB_E_CLASSNOTREG},
        CaptureTextCase{"SupportQuery", When::AtSetup, WithGraphicsCapture,
                        Fails("IGraphicsCaptureSessionStatics::IsSupported", E_FAIL),
                        GRAPHICS_STARTING L"Query GraphicsCaptureSession support", E_FAIL},
        CaptureTextCase{"NotSupported",
                        When::AtSetup,
                        WithGraphicsCaptureAnd([](MachineDescription& m) { m.graphicsCapture.supported = false; }),
                        {},
                        GRAPHICS_STARTING L"Verify GraphicsCaptureSession support",
                        E_NOTIMPL},
        CaptureTextCase{"ItemFactory", When::AtSetup, WithGraphicsCapture,
                        FailsFromCall("RoGetActivationFactory", REGDB_E_CLASSNOTREG, 2),
                        GRAPHICS_STARTING L"Get GraphicsCaptureItem activation factory", REGDB_E_CLASSNOTREG},
        CaptureTextCase{"ItemSize", When::AtSetup, WithGraphicsCapture, Fails("IGraphicsCaptureItem::get_Size", E_FAIL),
                        GRAPHICS_STARTING L"Read GraphicsCaptureItem size", E_FAIL},
        CaptureTextCase{"EmptyItem", When::AtSetup, WithGraphicsCapture,
                        [](VirtualMachine& vm) { vm.Monitors().ChangeMode(0, 0, 0); },
                        GRAPHICS_STARTING L"Validate GraphicsCaptureItem size", E_INVALIDARG},
        CaptureTextCase{"DeviceNotDxgi", When::OnSizeChange, WithGraphicsCapture, RefusesInterface(IID_IDXGIDevice),
                        GRAPHICS_STARTING L"Query IDXGIDevice for Windows Graphics Capture", E_NOINTERFACE},
        CaptureTextCase{"WinRtDevice", When::OnSizeChange, WithGraphicsCapture,
                        RefusesInterface(QuenlorNative::WinRt::IID_IDirect3DDevice),
                        GRAPHICS_STARTING L"Query WinRT IDirect3DDevice", E_NOINTERFACE},
        CaptureTextCase{"FramePoolFactory", When::AtSetup, WithGraphicsCapture,
                        FailsFromCall("RoGetActivationFactory", REGDB_E_CLASSNOTREG, 3),
                        GRAPHICS_STARTING L"Get Direct3D11CaptureFramePool activation factory", REGDB_E_CLASSNOTREG},
        CaptureTextCase{"ColorState", When::OnSizeChange, WithGraphicsCapture,
                        Fails("CreateDXGIFactory1", E_OUTOFMEMORY),
                        GRAPHICS_STARTING L"Read capture monitor color space", E_OUTOFMEMORY},
        CaptureTextCase{"Session", When::AtSetup, WithGraphicsCapture,
                        Fails("IDirect3D11CaptureFramePool::CreateCaptureSession", E_FAIL),
                        GRAPHICS_STARTING L"Create GraphicsCaptureSession", E_FAIL},
        CaptureTextCase{"CursorCapture", When::AtSetup, WithGraphicsCapture,
                        Fails("IGraphicsCaptureSession2::put_IsCursorCaptureEnabled", E_FAIL),
                        GRAPHICS_STARTING L"Enable cursor capture on GraphicsCaptureSession", E_FAIL},
        CaptureTextCase{"CaptureBorder", When::AtSetup, WithGraphicsCapture,
                        Fails("IGraphicsCaptureSession3::put_IsBorderRequired", E_FAIL),
                        GRAPHICS_STARTING L"Switch off GraphicsCaptureSession border", E_FAIL},
        CaptureTextCase{"ClosedHandler", When::AtSetup, WithGraphicsCapture,
                        Fails("IGraphicsCaptureItem::add_Closed", E_OUTOFMEMORY),
                        GRAPHICS_STARTING L"Register GraphicsCaptureItem Closed handler", E_OUTOFMEMORY},
        CaptureTextCase{"ItemClosed", When::OnFirstFrame, WithGraphicsCapture,
                        [](VirtualMachine& vm) { vm.Monitors().CloseCaptureItems(0); },
                        GRAPHICS_POLLING L"Validate GraphicsCaptureItem still open", RO_E_CLOSED},
        CaptureTextCase{"ColorChange", When::OnFirstFrame, WithGraphicsCapture,
                        [](VirtualMachine& vm) {
                          vm.Monitors().SetHdr(0, true);
                          vm.Clock().Advance(1000);
                          vm.Faults().Fail("IDirect3D11CaptureFramePool::Recreate", E_FAIL);
                        },
                        GRAPHICS_POLLING L"Update capture color space", E_FAIL},
        CaptureTextCase{"NotAFramePool", When::OnFirstFrame, WithGraphicsCapture,
                        RefusesInterface(QuenlorNative::WinRt::IID_IDirect3D11CaptureFramePool),
                        GRAPHICS_POLLING L"Query Direct3D11CaptureFramePool", E_NOINTERFACE},
        CaptureTextCase{"NextFrame", When::OnFirstFrame, WithGraphicsCapture,
                        Fails("IDirect3D11CaptureFramePool::TryGetNextFrame", E_FAIL),
                        GRAPHICS_POLLING L"Get next Direct3D11 capture frame", E_FAIL},
        CaptureTextCase{"ContentSize", When::OnFirstFrame, WithGraphicsCapture,
                        Fails("IDirect3D11CaptureFrame::get_ContentSize", E_FAIL),
                        GRAPHICS_POLLING L"Read Direct3D11 capture frame content size", E_FAIL},
        CaptureTextCase{"EmptyFrame", When::OnFirstFrame, WithGraphicsCapture,
                        [](VirtualMachine& vm) { vm.Monitors().ChangeMode(0, 0, 0); },
                        GRAPHICS_POLLING L"Validate Direct3D11 capture frame content size", E_INVALIDARG},
        CaptureTextCase{"Surface", When::OnFirstFrame, WithGraphicsCapture,
                        Fails("IDirect3D11CaptureFrame::get_Surface", E_FAIL),
                        GRAPHICS_POLLING L"Get Direct3D11 capture frame surface", E_FAIL},
        CaptureTextCase{"SurfaceAccess", When::OnFirstFrame, WithGraphicsCapture,
                        RefusesInterface(QuenlorNative::WinRt::IID_IDirect3DDxgiInterfaceAccess),
                        GRAPHICS_POLLING L"Query capture surface DXGI interface access", E_NOINTERFACE},
        CaptureTextCase{"SurfaceTexture", When::OnFirstFrame, WithGraphicsCapture,
                        Fails("IDirect3DDxgiInterfaceAccess::GetInterface", E_NOINTERFACE),
                        GRAPHICS_POLLING L"Get ID3D11Texture2D from capture surface", E_NOINTERFACE},
        CaptureTextCase{"ToneMapping", When::OnFirstFrame, WithGraphicsCaptureAnd(HdrMonitor),
                        Fails("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY),
                        GRAPHICS_POLLING L"Tone map HDR capture to SDR on GPU", E_OUTOFMEMORY},
        CaptureTextCase{"FrameCache", When::OnFirstFrame, WithGraphicsCapture,
                        Fails("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY),
                        GRAPHICS_POLLING L"Cache Windows Graphics Capture frame on GPU", E_OUTOFMEMORY}),
    [](const testing::TestParamInfo<CaptureTextCase>& info) { return std::string(info.param.name); });

#undef POLLING
#undef STARTING
#undef GRAPHICS_POLLING
#undef GRAPHICS_STARTING

}  // namespace
