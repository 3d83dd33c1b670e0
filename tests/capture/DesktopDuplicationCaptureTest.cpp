// Desktop Duplication through the emulated outputs, duplication sessions and
// GDI: the frames and their cursor against an independently composed
// picture, the idle and colour rules on the machine's manual clock, the
// fallbacks, and every failure text the capture keeps for the engine.
#include "capture/DesktopDuplicationCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "emulation/d3d11/Texture.h"
#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/d3d11/Device.h"
#include "emulation/machine/MonitorStates.h"
#include "tests/capture/ToneMapReference.h"
#include "tests/capture/CapturePoll.h"
#include "tests/capture/PointerPicture.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::AdapterDescription;
using QuenlorEmulation::FaultPlan;
using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::MonitorDescription;
using QuenlorEmulation::PointerShape;
using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;
using QuenlorNative::ComPtr;
using QuenlorNative::DesktopDuplicationCapture;
using namespace QuenlorTest;

constexpr UINT kWidth = 320;
constexpr UINT kHeight = 180;
constexpr std::uint64_t kStart = 100'000;

MonitorDescription SmallMonitor() {
  MonitorDescription monitor;
  monitor.deviceName = L"\\\\.\\DISPLAY1";
  monitor.desktopCoordinates = RECT{0, 0, static_cast<LONG>(kWidth), static_cast<LONG>(kHeight)};
  monitor.desktopFramePeriodMs = 0;  // still until the test changes it
  monitor.pointer = POINT{40, 30};
  return monitor;
}

MachineDescription MachineWith(const std::function<void(MachineDescription&)>& adjust = {}) {
  AdapterDescription gpu = TestGpu();
  gpu.outputs = {SmallMonitor()};
  MachineDescription machine = MachineWithGpus({gpu});
  if (adjust) adjust(machine);
  return machine;
}

std::wstring Text(const DesktopDuplicationCapture& capture) {
  return capture.LastError().Operation() == nullptr ? L"" : capture.LastError().Operation();
}

std::vector<std::uint8_t> Desktop(std::uint64_t frame) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  QuenlorEmulation::RenderDesktopBgra(pixels.data(), kWidth, kHeight, kWidth * 4, frame);
  return pixels;
}

// The desktop with a colour cursor on top (its pixels are opaque or clear).
class DuplicationTest : public testing::Test {
 protected:
  explicit DuplicationTest(MachineDescription description = MachineWith())
      : machine_(std::move(description)), device_(CreateVideoDevice()) {
    machine_->Clock().Set(kStart);
  }
  HMONITOR Monitor(std::size_t adapter = 0) { return machine_->MonitorHandle(adapter, 0); }
  std::vector<std::uint8_t> Pixels(const CapturePoll& poll) { return ReadBack(device_.Get(), poll.texture.Get()); }
  void Advance(std::uint64_t ms) { machine_->Clock().Advance(ms); }
  std::uint64_t Now() { return machine_->Clock().NowMilliseconds(); }

  ScopedMachine machine_;
  ComPtr<ID3D11Device> device_;
  DesktopDuplicationCapture capture_;
};

TEST_F(DuplicationTest, SdrFrameWithTheCursorAtItsPosition) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  EXPECT_TRUE(capture_.IsActive());
  EXPECT_FALSE(capture_.IsHdr());
  EXPECT_TRUE(capture_.UsesDuplicateOutput1());
  EXPECT_EQ(capture_.SourceFormat(), DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(capture_.Width(), kWidth);
  EXPECT_EQ(capture_.Height(), kHeight);
  EXPECT_EQ(capture_.SdrWhiteNits(), 80.0f);
  EXPECT_EQ(capture_.PeakLuminance(), 1000.0f);

  const CapturePoll poll = PollOnce(capture_);
  ASSERT_EQ(poll.result, S_OK);
  EXPECT_EQ(poll.width, kWidth);
  EXPECT_EQ(poll.height, kHeight);
  D3D11_TEXTURE2D_DESC desc{};
  poll.texture->GetDesc(&desc);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.MiscFlags, static_cast<UINT>(D3D11_RESOURCE_MISC_GDI_COMPATIBLE));
  EXPECT_EQ(Pixels(poll), WithPointer(Desktop(0), kWidth, kHeight, QuenlorEmulation::ArrowPointer(), 40, 30));
  EXPECT_FALSE(capture_.IsHdrToneMapped());
  EXPECT_EQ(capture_.LastError().Operation(), nullptr);
}

// The pointer is drawn through a GDI device context of the frame, and the
// hardware encoder may use the device from its own threads meanwhile: from
// GetDC to ReleaseDC the device's lock is held, so another thread finds it
// taken at every step of the drawing.
TEST_F(DuplicationTest, TheDeviceLockIsHeldWhileThePointerIsDrawn) {
  std::vector<std::string> unlockedAt;
  for (const char* call : {"IDXGISurface1::GetDC", "DrawIconEx", "IDXGISurface1::ReleaseDC"}) {
    machine_->WhenCalled(call, [this, call, &unlockedAt] {
      bool free = false;
      std::thread([&] { free = QuenlorEmulation::DeviceLockIsFree(device_.Get()); }).join();
      if (free) unlockedAt.push_back(call);
    });
  }
  machine_->Trace().Start();
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  EXPECT_EQ(machine_->Trace().Count("DrawIconEx"), 1u);
  EXPECT_EQ(unlockedAt, std::vector<std::string>{});
}

TEST_F(DuplicationTest, NothingNewIsSFalseAndChangesAreDelivered) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  const CapturePoll first = PollOnce(capture_);
  ASSERT_EQ(first.result, S_OK);
  const CapturePoll idle = PollOnce(capture_);
  EXPECT_EQ(idle.result, S_FALSE);
  EXPECT_EQ(idle.texture, nullptr);
  EXPECT_EQ(idle.width, 0u);
  EXPECT_EQ(idle.height, 0u);
  EXPECT_EQ(capture_.LastError().Operation(), nullptr);

  machine_->Monitors().ChangeDesktop(0, Now());
  const CapturePoll changed = PollOnce(capture_);
  ASSERT_EQ(changed.result, S_OK);
  EXPECT_EQ(changed.texture.Get(), first.texture.Get());  // the one frame texture, overwritten
  EXPECT_EQ(Pixels(changed), WithPointer(Desktop(1), kWidth, kHeight, QuenlorEmulation::ArrowPointer(), 40, 30));

  // The pointer alone moving is a new frame too, drawn where it went.
  machine_->Monitors().MovePointer(0, 300, 170, Now());
  const CapturePoll moved = PollOnce(capture_);
  ASSERT_EQ(moved.result, S_OK);
  // Clipped at the edge.
  EXPECT_EQ(Pixels(moved), WithPointer(Desktop(1), kWidth, kHeight, QuenlorEmulation::ArrowPointer(), 300, 170));
}

TEST_F(DuplicationTest, StaticDesktopIsDeliveredAgainOncePerSecond) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  // No first frame yet: nothing to deliver again, however long it is idle.
  machine_->Faults().Fail("IDXGIOutputDuplication::AcquireNextFrame", DXGI_ERROR_WAIT_TIMEOUT);
  Advance(1500);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);

  const CapturePoll first = PollOnce(capture_);
  ASSERT_EQ(first.result, S_OK);
  Advance(999);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  Advance(1);
  const CapturePoll again = PollOnce(capture_);
  ASSERT_EQ(again.result, S_OK);
  EXPECT_EQ(again.texture.Get(), first.texture.Get());
  EXPECT_EQ(again.width, kWidth);
  EXPECT_EQ(again.height, kHeight);
  Advance(500);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  Advance(499);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  Advance(1);
  EXPECT_EQ(PollOnce(capture_).result, S_OK);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
}

TEST_F(DuplicationTest, PointerHiddenOrNotUpdated) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  machine_->Monitors().MovePointer(0, 100, 50, Now());
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  // A desktop change without pointer news: the last reported position stands.
  machine_->Monitors().ChangeDesktop(0, Now());
  const CapturePoll unchangedPointer = PollOnce(capture_);
  ASSERT_EQ(unchangedPointer.result, S_OK);
  EXPECT_EQ(Pixels(unchangedPointer),
            WithPointer(Desktop(1), kWidth, kHeight, QuenlorEmulation::ArrowPointer(), 100, 50));

  machine_->Monitors().ShowPointer(0, false, Now());
  const CapturePoll hidden = PollOnce(capture_);
  ASSERT_EQ(hidden.result, S_OK);
  EXPECT_EQ(Pixels(hidden), Desktop(1));
}

// A frame that fails to convert still brought the pointer's news, which
// the system reports only once: later frames draw the pointer where it
// went, and one that appeared on the failed frame shows.
TEST_F(DuplicationTest, PointerNewsOfAFailedFrameIsKept) {
  machine_->Monitors().ShowPointer(0, false, Now());
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  const CapturePoll first = PollOnce(capture_);
  ASSERT_EQ(first.result, S_OK);
  EXPECT_EQ(Pixels(first), Desktop(0));
  machine_->Monitors().ShowPointer(0, true, Now());
  machine_->Monitors().MovePointer(0, 100, 50, Now());
  machine_->Faults().Fail("ID3D11Device::GetDeviceRemovedReason", DXGI_ERROR_DEVICE_HUNG);
  ASSERT_EQ(PollOnce(capture_).result, DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(Text(capture_), L"Convert Desktop Duplication frame to SDR");

  machine_->Monitors().ChangeDesktop(0, Now());
  const CapturePoll next = PollOnce(capture_);
  ASSERT_EQ(next.result, S_OK) << Text(capture_);
  EXPECT_EQ(Pixels(next), WithPointer(Desktop(1), kWidth, kHeight, QuenlorEmulation::ArrowPointer(), 100, 50));
}

TEST_F(DuplicationTest, MonochromeCursorInvertsWhatIsUnderneath) {
  machine_->Monitors().SetPointerShape(0, QuenlorEmulation::InvertingPointer(), Now());
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  const CapturePoll poll = PollOnce(capture_);
  ASSERT_EQ(poll.result, S_OK);
  std::vector<std::uint8_t> expected = Desktop(0);
  for (int y = 30; y < 46; ++y) {
    for (int x = 43; x <= 44; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        std::uint8_t& value = expected[(static_cast<std::size_t>(y) * kWidth + x) * 4 + channel];
        value = static_cast<std::uint8_t>(~value);
      }
    }
  }
  EXPECT_EQ(Pixels(poll), expected);
}

// Without IDXGIOutput5, with DuplicateOutput1 missing, and with it refused to
// a host that is not per-monitor DPI aware: the plain duplication serves.
struct FallbackCase {
  const char* name;
  std::function<void(MachineDescription&)> describe;
  std::function<void(FaultPlan&)> inject;
};
void PrintTo(const FallbackCase& fallback, std::ostream* out) { *out << fallback.name; }

class DuplicationFallbackTest : public testing::TestWithParam<FallbackCase> {};

TEST_P(DuplicationFallbackTest, PlainDuplicationServes) {
  ScopedMachine machine(MachineWith(GetParam().describe));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  if (GetParam().inject) GetParam().inject(machine->Faults());
  DesktopDuplicationCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  EXPECT_FALSE(capture.UsesDuplicateOutput1());
  EXPECT_EQ(capture.SourceFormat(), DXGI_FORMAT_B8G8R8A8_UNORM);
  const CapturePoll poll = PollOnce(capture);
  ASSERT_EQ(poll.result, S_OK);
  EXPECT_EQ(ReadBack(device.Get(), poll.texture.Get()),
            WithPointer(Desktop(0), kWidth, kHeight, QuenlorEmulation::ArrowPointer(), 40, 30));
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, DuplicationFallbackTest,
    testing::Values(FallbackCase{"Windows8", [](MachineDescription& m) { m.dxgiOutputVersion = 1; }, {}},
                    FallbackCase{"NotDpiAware", [](MachineDescription& m) { m.perMonitorDpiAware = false; }, {}},
                    FallbackCase{"DuplicateOutput1NoInterface",
                                 {},
                                 [](FaultPlan& f) { f.Fail("IDXGIOutput5::DuplicateOutput1", E_NOINTERFACE); }},
                    FallbackCase{"Output5Refused",
                                 {},
                                 [](FaultPlan& f) {
                                   f.Fail("IUnknown::QueryInterface", E_ACCESSDENIED).WithKey(IID_IDXGIOutput5);
                                 }}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// One row per failure text of Initialize.
struct InitializeFailure {
  const char* name;
  std::function<void(MachineDescription&)> describe;
  std::function<void(VirtualMachine&)> inject;
  const wchar_t* text;
  HRESULT result;
  bool nullDevice = false;
  std::size_t monitorAdapter = 0;
};
void PrintTo(const InitializeFailure& failure, std::ostream* out) { *out << failure.name; }

class DuplicationInitializeFailureTest : public testing::TestWithParam<InitializeFailure> {};

TEST_P(DuplicationInitializeFailureTest, FailingStepIsNamed) {
  const InitializeFailure& failure = GetParam();
  ScopedMachine machine(MachineWith(failure.describe));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  if (failure.inject) failure.inject(*machine);
  DesktopDuplicationCapture capture;
  EXPECT_EQ(capture.Initialize(failure.nullDevice ? nullptr : device.Get(),
                               machine->MonitorHandle(failure.monitorAdapter, 0)),
            failure.result);
  EXPECT_EQ(Text(capture), failure.text);
  EXPECT_EQ(capture.LastError().Result(), failure.result);
  EXPECT_FALSE(capture.IsActive());
  const CapturePoll poll = PollOnce(capture);
  EXPECT_EQ(poll.result, MF_E_NOT_INITIALIZED);
  EXPECT_EQ(Text(capture), L"Poll inactive Desktop Duplication session");
}

void SecondGpu(MachineDescription& m) {
  AdapterDescription other = TestGpu(LUID{0x7777, 0});
  other.outputs = {SmallMonitor()};
  other.outputs[0].deviceName = L"\\\\.\\DISPLAY2";
  m.adapters.insert(m.adapters.begin() + 1, other);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DuplicationInitializeFailureTest,
    testing::Values(
        InitializeFailure{"NullDevice", {}, {}, L"Validate Desktop Duplication arguments", E_INVALIDARG, true},
        InitializeFailure{"NotADxgiDevice",
                          {},
                          [](VirtualMachine& vm) {
                            vm.Faults().Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_IDXGIDevice);
                          },
                          L"Query IDXGIDevice for Desktop Duplication",
                          E_NOINTERFACE},
        InitializeFailure{"Adapter",
                          {},
                          [](VirtualMachine& vm) { vm.Faults().Fail("IDXGIDevice::GetAdapter", E_FAIL); },
                          L"Get DXGI adapter for Desktop Duplication",
                          E_FAIL},
        InitializeFailure{"Outputs",
                          {},
                          [](VirtualMachine& vm) { vm.Faults().Fail("IDXGIAdapter::EnumOutputs", E_ACCESSDENIED); },
                          L"Enumerate Desktop Duplication outputs",
                          E_ACCESSDENIED},
        InitializeFailure{"OutputDescription",
                          {},
                          [](VirtualMachine& vm) { vm.Faults().Fail("IDXGIOutput::GetDesc", E_FAIL); },
                          L"Read Desktop Duplication output description",
                          E_FAIL},
        InitializeFailure{"Windows7Output",
                          [](MachineDescription& m) { m.dxgiOutputVersion = 0; },
                          {},
                          L"Query IDXGIOutput1",
                          E_NOINTERFACE},
        // The device's adapter does not drive the monitor.
        InitializeFailure{"MonitorOfAnotherAdapter",
                          SecondGpu,
                          {},
                          L"Find Desktop Duplication output for monitor",
                          DXGI_ERROR_NOT_FOUND,
                          false,
                          1},
        InitializeFailure{"Rotated90",
                          [](MachineDescription& m) { m.adapters[0].outputs[0].rotation = 2; },
                          {},
                          L"Use rotated Desktop Duplication bitmap capture",
                          DXGI_ERROR_UNSUPPORTED},
        InitializeFailure{"Rotated180",
                          [](MachineDescription& m) { m.adapters[0].outputs[0].rotation = 3; },
                          {},
                          L"Use rotated Desktop Duplication bitmap capture",
                          DXGI_ERROR_UNSUPPORTED},
        InitializeFailure{"Rotated270",
                          [](MachineDescription& m) { m.adapters[0].outputs[0].rotation = 4; },
                          {},
                          L"Use rotated Desktop Duplication bitmap capture",
                          DXGI_ERROR_UNSUPPORTED},
        InitializeFailure{"Session",
                          {},
                          [](VirtualMachine& vm) {
                            vm.Faults().Fail("IDXGIOutput5::DuplicateOutput1", E_ACCESSDENIED);
                            vm.Faults().Fail("IDXGIOutput1::DuplicateOutput", DXGI_ERROR_UNSUPPORTED);
                          },
                          L"Create IDXGIOutputDuplication",
                          DXGI_ERROR_UNSUPPORTED},
        InitializeFailure{"SessionSize",
                          {},
                          [](VirtualMachine& vm) { vm.Faults().Fail("IDXGIOutputDuplication::GetDesc", E_FAIL); },
                          L"Validate Desktop Duplication surface size",
                          E_INVALIDARG},
        InitializeFailure{"ColorState",
                          {},
                          [](VirtualMachine& vm) { vm.Faults().Fail("CreateDXGIFactory1", E_OUTOFMEMORY); },
                          L"Read Desktop Duplication monitor color space",
                          E_OUTOFMEMORY}),
    [](const testing::TestParamInfo<InitializeFailure>& info) { return std::string(info.param.name); });

TEST(DuplicationInitializeTest, DescriptionFailureBeforeTheMatchIsTolerated) {
  MachineDescription description = MachineWith();
  MonitorDescription second = SmallMonitor();
  second.deviceName = L"\\\\.\\DISPLAY2";
  second.desktopCoordinates =
      RECT{static_cast<LONG>(kWidth), 0, static_cast<LONG>(2 * kWidth), static_cast<LONG>(kHeight)};
  description.adapters[0].outputs.push_back(second);
  ScopedMachine machine(description);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  machine->Faults().Fail("IDXGIOutput::GetDesc", E_FAIL);
  DesktopDuplicationCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 1)), S_OK);
  EXPECT_TRUE(capture.IsActive());
  EXPECT_EQ(Text(capture), L"Read Desktop Duplication output description");
  EXPECT_EQ(capture.LastError().Result(), E_FAIL);
  // The next poll starts clean.
  EXPECT_EQ(PollOnce(capture).result, S_OK);
  EXPECT_EQ(capture.LastError().Operation(), nullptr);
}

// One row per failure text of a poll; the session stays active after each.
struct FrameFailure {
  const char* name;
  std::function<void(VirtualMachine&)> inject;
  const wchar_t* text;
  HRESULT result;
  // The next change comes through once the fault is gone: the frame was
  // given back. Not so for a lost session, nor for a frame or a device
  // context the platform refused to take back (the next acquire fails).
  bool goesOn = true;
};
void PrintTo(const FrameFailure& failure, std::ostream* out) { *out << failure.name; }

class DuplicationFrameFailureTest : public DuplicationTest, public testing::WithParamInterface<FrameFailure> {};

TEST_P(DuplicationFrameFailureTest, FailingStepIsNamed) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  GetParam().inject(*machine_);
  const CapturePoll poll = PollOnce(capture_);
  EXPECT_EQ(poll.result, GetParam().result);
  EXPECT_EQ(poll.texture, nullptr);
  EXPECT_EQ(Text(capture_), GetParam().text);
  EXPECT_EQ(capture_.LastError().Result(), GetParam().result);
  EXPECT_TRUE(capture_.IsActive());
  if (!GetParam().goesOn) return;
  machine_->Faults().Clear();
  machine_->Monitors().ChangeDesktop(0, Now());
  EXPECT_EQ(PollOnce(capture_).result, S_OK) << Text(capture_);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DuplicationFrameFailureTest,
    testing::Values(
        FrameFailure{"ModeChange", [](VirtualMachine& vm) { vm.Monitors().ChangeMode(0); },
                     L"Acquire next Desktop Duplication frame", DXGI_ERROR_ACCESS_LOST, false},
        FrameFailure{"DesktopSwitch", [](VirtualMachine& vm) { vm.Monitors().SwitchDesktop(0); },
                     L"Acquire next Desktop Duplication frame", DXGI_ERROR_ACCESS_LOST, false},
        // Within the first second no colour re-read happens: the session itself is lost.
        FrameFailure{"HdrToggledAtOnce", [](VirtualMachine& vm) { vm.Monitors().SetHdr(0, true); },
                     L"Acquire next Desktop Duplication frame", DXGI_ERROR_ACCESS_LOST, false},
        FrameFailure{"HdrToggledAfterASecond",
                     [](VirtualMachine& vm) {
                       vm.Monitors().SetHdr(0, true);
                       vm.Clock().Advance(1000);
                     },
                     L"Refresh Desktop Duplication color space", DXGI_ERROR_ACCESS_LOST, false},
        FrameFailure{"AcquireRefused",
                     [](VirtualMachine& vm) {
                       vm.Faults().Fail("IDXGIOutputDuplication::AcquireNextFrame", DXGI_ERROR_INVALID_CALL);
                     },
                     L"Acquire next Desktop Duplication frame", DXGI_ERROR_INVALID_CALL},
        FrameFailure{"NotATexture",
                     [](VirtualMachine& vm) {
                       vm.Faults().Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_ID3D11Texture2D);
                     },
                     L"Query Desktop Duplication frame texture", E_NOINTERFACE},
        FrameFailure{"FrameTexture",
                     [](VirtualMachine& vm) { vm.Faults().Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY); },
                     L"Convert Desktop Duplication frame to SDR", E_OUTOFMEMORY},
        FrameFailure{"CursorInfo", [](VirtualMachine& vm) { vm.Faults().Fail("GetCursorInfo", E_ACCESSDENIED); },
                     L"Read cursor for Desktop Duplication composition", E_ACCESSDENIED},
        // A cursor call that fails without saying why is a general failure,
        // not the stale last error of some earlier call.
        FrameFailure{"CursorInfoWithoutLastError",
                     [](VirtualMachine& vm) {
                       vm.Faults().Fail("GetCursorInfo", QuenlorEmulation::kFailsWithoutLastError);
                       SetLastError(ERROR_FILE_NOT_FOUND);
                     },
                     L"Read cursor for Desktop Duplication composition", HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
        FrameFailure{"NoGdiSurface",
                     [](VirtualMachine& vm) {
                       vm.Faults().Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_IDXGISurface1);
                     },
                     L"Query IDXGISurface1 for cursor composition", E_NOINTERFACE},
        FrameFailure{"DeviceContext", [](VirtualMachine& vm) { vm.Faults().Fail("IDXGISurface1::GetDC", E_FAIL); },
                     L"Get GDI device context for cursor composition", E_FAIL},
        FrameFailure{
            "Draw",
            [](VirtualMachine& vm) { vm.Faults().Fail("DrawIconEx", HRESULT_FROM_WIN32(ERROR_INVALID_CURSOR_HANDLE)); },
            L"Draw cursor on Desktop Duplication frame", HRESULT_FROM_WIN32(ERROR_INVALID_CURSOR_HANDLE)},
        FrameFailure{"DrawWithoutLastError",
                     [](VirtualMachine& vm) {
                       vm.Faults().Fail("DrawIconEx", QuenlorEmulation::kFailsWithoutLastError);
                       SetLastError(ERROR_FILE_NOT_FOUND);
                     },
                     L"Draw cursor on Desktop Duplication frame", HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
        FrameFailure{"ReleaseDeviceContext",
                     [](VirtualMachine& vm) { vm.Faults().Fail("IDXGISurface1::ReleaseDC", E_FAIL); },
                     L"Release GDI device context after cursor composition", E_FAIL, false},
        FrameFailure{"ReleaseFrame",
                     [](VirtualMachine& vm) { vm.Faults().Fail("IDXGIOutputDuplication::ReleaseFrame", E_FAIL); },
                     L"Release Desktop Duplication frame", E_FAIL, false}),
    [](const testing::TestParamInfo<FrameFailure>& info) { return std::string(info.param.name); });

TEST_F(DuplicationTest, NullOutputsAreRefused) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  ID3D11Texture2D* texture = nullptr;
  std::uint32_t size = 0;
  EXPECT_EQ(capture_.TryGetNextFrame(nullptr, &size, &size), E_POINTER);
  EXPECT_EQ(Text(capture_), L"Validate Desktop Duplication frame outputs");
  EXPECT_EQ(capture_.TryGetNextFrame(&texture, nullptr, &size), E_POINTER);
  EXPECT_EQ(capture_.TryGetNextFrame(&texture, &size, nullptr), E_POINTER);
}

// The user moves the SDR brightness slider of an HDR monitor: noticed at the
// first re-read a second after start, not before.
TEST(DuplicationColorTest, WhiteLevelChangeIsALostSessionAfterASecond) {
  ScopedMachine machine(MachineWith([](MachineDescription& m) {
    m.adapters[0].outputs[0].hdr = true;
    m.adapters[0].outputs[0].sdrWhiteNits = 200.0f;
    m.adapters[0].outputs[0].peakLuminanceNits = 600.0f;
  }));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  DesktopDuplicationCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  EXPECT_TRUE(capture.IsHdr());
  EXPECT_EQ(capture.SdrWhiteNits(), 200.0f);
  EXPECT_EQ(capture.PeakLuminance(), 600.0f);
  EXPECT_EQ(capture.SourceFormat(), DXGI_FORMAT_R16G16B16A16_FLOAT);

  machine->Monitors().SetSdrWhiteNits(0, 240.0f);
  machine->Clock().Advance(999);
  EXPECT_EQ(PollOnce(capture).result, S_OK);
  EXPECT_TRUE(capture.IsHdrToneMapped());
  machine->Clock().Advance(1);
  EXPECT_EQ(PollOnce(capture).result, DXGI_ERROR_ACCESS_LOST);
  EXPECT_EQ(Text(capture), L"Refresh Desktop Duplication color space");
  // The state read at start stands until the capture is built again.
  EXPECT_EQ(capture.SdrWhiteNits(), 200.0f);
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  EXPECT_EQ(capture.SdrWhiteNits(), 240.0f);
}

MachineDescription HdrMachine(const std::function<void(MachineDescription&)>& adjust = {}) {
  return MachineWith([&](MachineDescription& m) {
    m.adapters[0].outputs[0].hdr = true;
    m.adapters[0].outputs[0].sdrWhiteNits = 200.0f;
    m.adapters[0].outputs[0].peakLuminanceNits = 1000.0f;
    if (adjust) adjust(m);
  });
}

// Frame `frame` of the HDR desktop with SDR white at `sdrWhiteNits`,
// tone-mapped by the reference formulas, as red, green, blue codes.
std::vector<std::array<int, 3>> ToneMappedDesktop(std::uint64_t frame, float sdrWhiteNits, float peakNits) {
  std::vector<std::uint8_t> halves(static_cast<std::size_t>(kWidth) * kHeight * 8);
  QuenlorEmulation::RenderDesktopScRgb(halves.data(), kWidth, kHeight, kWidth * 8, frame, sdrWhiteNits);
  std::vector<std::array<int, 3>> pixels;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * kHeight; ++i) {
    std::array<double, 3> scRgb;
    for (int k = 0; k < 3; ++k) {
      std::uint16_t bits;
      std::memcpy(&bits, &halves[i * 8 + k * 2], sizeof bits);
      scRgb[k] = ToneMapReference::FromHalf(bits);
    }
    pixels.push_back(ToneMapReference::Pixel(sdrWhiteNits / 80.0, peakNits, scRgb));
  }
  return pixels;
}

// The HDR desktop arrives as 16-bit float scRGB through DuplicateOutput1 and
// is tone-mapped with the monitor's white level and peak; the cursor is
// drawn over the SDR result, exactly as on an SDR desktop.
TEST(DuplicationHdrTest, FloatDesktopIsToneMappedAndTheCursorDrawnOnTop) {
  ScopedMachine machine(HdrMachine());
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  DesktopDuplicationCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  EXPECT_TRUE(capture.UsesDuplicateOutput1());
  EXPECT_EQ(capture.SourceFormat(), DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_FALSE(capture.IsHdrToneMapped());  // nothing processed yet

  const CapturePoll poll = PollOnce(capture);
  ASSERT_EQ(poll.result, S_OK);
  EXPECT_TRUE(capture.IsHdrToneMapped());
  EXPECT_EQ(poll.width, kWidth);
  EXPECT_EQ(poll.height, kHeight);
  D3D11_TEXTURE2D_DESC desc{};
  poll.texture->GetDesc(&desc);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.MiscFlags, static_cast<UINT>(D3D11_RESOURCE_MISC_GDI_COMPATIBLE));

  const std::vector<std::uint8_t> actual = ReadBack(device.Get(), poll.texture.Get());
  const auto toneMapped = ToneMappedDesktop(0, 200.0f, 1000.0f);
  // The reference picture in BGRA, then the cursor over it.
  std::vector<std::uint8_t> expected(actual.size());
  for (std::size_t i = 0; i < toneMapped.size(); ++i) {
    expected[i * 4 + 0] = static_cast<std::uint8_t>(toneMapped[i][2]);
    expected[i * 4 + 1] = static_cast<std::uint8_t>(toneMapped[i][1]);
    expected[i * 4 + 2] = static_cast<std::uint8_t>(toneMapped[i][0]);
    expected[i * 4 + 3] = 255;
  }
  expected = WithPointer(std::move(expected), kWidth, kHeight, QuenlorEmulation::ArrowPointer(), 40, 30);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::abs(actual[i] - expected[i]) > 1 && mismatches++ < 5) {
      ADD_FAILURE() << "pixel " << i / 4 % kWidth << "," << i / 4 / kWidth << " channel " << i % 4 << ": "
                    << int{actual[i]} << " instead of " << int{expected[i]};
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Without the system's shader compiler an HDR desktop cannot be converted:
// every frame fails with the load error, and the session stays for the engine to decide.
TEST(DuplicationHdrTest, MissingCompilerFailsTheConversion) {
  ScopedMachine machine(HdrMachine([](MachineDescription& m) { m.RemoveModule(L"d3dcompiler_47.dll"); }));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  DesktopDuplicationCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  for (int frame = 0; frame < 2; ++frame) {
    machine->Monitors().ChangeDesktop(0, machine->Clock().NowMilliseconds());
    const CapturePoll poll = PollOnce(capture);
    EXPECT_EQ(poll.result, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(poll.texture, nullptr);
    EXPECT_EQ(Text(capture), L"Convert Desktop Duplication frame to SDR");
    EXPECT_EQ(capture.LastError().Result(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_TRUE(capture.IsActive());
    EXPECT_FALSE(capture.IsHdrToneMapped());
  }
}

TEST_F(DuplicationTest, SdrMonitorSettingsThatChangeNothingKeepTheSession) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  // An SDR output reports the defaults whatever its white level and peak.
  machine_->Monitors().SetSdrWhiteNits(0, 300.0f);
  machine_->Monitors().SetPeakLuminance(0, 400.0f);
  Advance(1000);
  EXPECT_EQ(PollOnce(capture_).result, S_OK);  // the idle re-delivery
  // A failing re-read keeps the state read at start.
  machine_->Faults().Fail("CreateDXGIFactory1", E_FAIL);
  Advance(1000);
  EXPECT_EQ(PollOnce(capture_).result, S_OK);
}

TEST_F(DuplicationTest, ResetEndsTheSession) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  const std::size_t textures = QuenlorEmulation::LiveTextureCount();
  capture_.Reset();
  EXPECT_FALSE(capture_.IsActive());
  EXPECT_EQ(capture_.Width(), 0u);
  EXPECT_EQ(capture_.SourceFormat(), DXGI_FORMAT_UNKNOWN);
  EXPECT_FALSE(capture_.UsesDuplicateOutput1());
  // The frame texture and the session's desktop image are gone.
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), textures - 2);
  EXPECT_EQ(PollOnce(capture_).result, MF_E_NOT_INITIALIZED);
  // A new session on the same monitor has no frame of its own yet: however
  // long it waits, it has nothing to deliver again (the old one's is gone).
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  machine_->Faults().Fail("IDXGIOutputDuplication::AcquireNextFrame", DXGI_ERROR_WAIT_TIMEOUT);
  Advance(1500);
  const CapturePoll idle = PollOnce(capture_);
  EXPECT_EQ(idle.result, S_FALSE);
  EXPECT_EQ(idle.texture, nullptr);
  // Then it works.
  EXPECT_EQ(PollOnce(capture_).result, S_OK);
}

// A mode change to another resolution loses the session; the one made
// afterwards has the new mode's size and shows the desktop drawn at it.
TEST_F(DuplicationTest, SessionAfterAModeChangeHasTheNewSize) {
  constexpr UINT kNewWidth = 200;
  constexpr UINT kNewHeight = 120;
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  machine_->Monitors().ShowPointer(0, false, Now());
  machine_->Monitors().ChangeMode(0, kNewWidth, kNewHeight);
  EXPECT_EQ(PollOnce(capture_).result, DXGI_ERROR_ACCESS_LOST);
  capture_.Reset();  // a lost session is given back before the next is made

  DesktopDuplicationCapture rebuilt;
  ASSERT_EQ(rebuilt.Initialize(device_.Get(), Monitor()), S_OK);
  EXPECT_EQ(rebuilt.Width(), kNewWidth);
  EXPECT_EQ(rebuilt.Height(), kNewHeight);
  const CapturePoll poll = PollOnce(rebuilt);
  ASSERT_EQ(poll.result, S_OK);
  EXPECT_EQ(poll.width, kNewWidth);
  EXPECT_EQ(poll.height, kNewHeight);
  std::vector<std::uint8_t> expected(static_cast<std::size_t>(kNewWidth) * kNewHeight * 4);
  QuenlorEmulation::RenderDesktopBgra(expected.data(), kNewWidth, kNewHeight, kNewWidth * 4, 0);
  EXPECT_EQ(Pixels(poll), expected);
}

}  // namespace
