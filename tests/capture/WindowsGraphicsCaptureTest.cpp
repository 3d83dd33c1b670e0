// Windows Graphics Capture through the emulated Windows Runtime: frames
// checked against the desktop and pointer the monitor shows, the pool drained
// to its newest frame, the idle refresh and the colour re-read on the
// machine's manual clock, a size change handed on untouched, and every
// failure text the capture keeps for the engine.
#include "capture/WindowsGraphicsCapture.h"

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

#include "emulation/desktop/SyntheticDesktop.h"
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
using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;
using QuenlorNative::ComPtr;
using QuenlorNative::WindowsGraphicsCapture;
namespace WinRt = QuenlorNative::WinRt;
using namespace QuenlorTest;

constexpr UINT kWidth = 320;
constexpr UINT kHeight = 180;
constexpr std::uint64_t kStart = 100'000;
constexpr POINT kPointer{40, 30};

MachineDescription MachineWith(const std::function<void(MachineDescription&)>& adjust = {}) {
  AdapterDescription gpu = TestGpu();
  MonitorDescription& monitor = gpu.outputs[0];
  monitor.desktopCoordinates = RECT{0, 0, static_cast<LONG>(kWidth), static_cast<LONG>(kHeight)};
  monitor.desktopFramePeriodMs = 0;  // still until the test changes it
  monitor.pointer = kPointer;
  MachineDescription machine = MachineWithGpus({gpu});
  if (adjust) adjust(machine);
  return machine;
}

std::wstring Text(const WindowsGraphicsCapture& capture) {
  return capture.LastError().Operation() == nullptr ? L"" : capture.LastError().Operation();
}

// Desktop picture `frame` with the arrow pointer on top (its pixels are
// opaque or clear), as the compositor hands it to a BGRA pool, at the
// monitor's mode `width` x `height`.
std::vector<std::uint8_t> Desktop(std::uint64_t frame, UINT width = kWidth, UINT height = kHeight) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  QuenlorEmulation::RenderDesktopBgra(pixels.data(), static_cast<int>(width), static_cast<int>(height),
                                      static_cast<int>(width) * 4, frame);
  return WithPointer(std::move(pixels), width, height, QuenlorEmulation::ArrowPointer(), kPointer.x, kPointer.y);
}

// The top-left `width` x `height` of a BGRA picture kWidth pixels wide.
std::vector<std::uint8_t> TopLeft(const std::vector<std::uint8_t>& pixels, UINT width, UINT height) {
  std::vector<std::uint8_t> region;
  for (std::size_t row = 0; row < height; ++row) {
    const auto begin = pixels.begin() + static_cast<std::ptrdiff_t>(row * kWidth * 4);
    region.insert(region.end(), begin, begin + static_cast<std::ptrdiff_t>(width) * 4);
  }
  return region;
}

D3D11_TEXTURE2D_DESC DescOf(ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  return desc;
}

class GraphicsCaptureTest : public testing::Test {
 protected:
  explicit GraphicsCaptureTest(MachineDescription description = MachineWith())
      : machine_(std::move(description)), device_(CreateVideoDevice()) {
    machine_->Clock().Set(kStart);
  }
  HMONITOR Monitor() { return machine_->MonitorHandle(0, 0); }
  std::vector<std::uint8_t> Pixels(const CapturePoll& poll) { return ReadBack(device_.Get(), poll.texture.Get()); }
  void Advance(std::uint64_t ms) { machine_->Clock().Advance(ms); }
  std::uint64_t Now() { return machine_->Clock().NowMilliseconds(); }
  void ChangeDesktop() { machine_->Monitors().ChangeDesktop(0, Now()); }
  std::size_t Calls(const std::string& call) { return machine_->Trace().Count(call); }
  // The traced object of each call named `call`, in order.
  std::vector<const void*> Objects(const std::string& call) {
    std::vector<const void*> objects;
    for (const auto& traced : machine_->Trace().Select(call)) objects.push_back(traced.object);
    return objects;
  }
  // The session and the pool of the start just traced: the session is the
  // one that started, the pool the one that made it.
  std::vector<const void*> SessionThenPool() {
    const std::vector<const void*> sessions = Objects("IGraphicsCaptureSession::StartCapture");
    const std::vector<const void*> pools = Objects("IDirect3D11CaptureFramePool::CreateCaptureSession");
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(pools.size(), 1u);
    if (sessions.size() != 1 || pools.size() != 1) return {};
    return {sessions.front(), pools.front()};
  }

  ScopedMachine machine_;
  ComPtr<ID3D11Device> device_;
  WindowsGraphicsCapture capture_;
};

TEST_F(GraphicsCaptureTest, SdrFrameIsTheDesktopWithItsPointer) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  EXPECT_TRUE(capture_.IsActive());
  EXPECT_FALSE(capture_.IsHdr());
  EXPECT_EQ(capture_.Width(), kWidth);
  EXPECT_EQ(capture_.Height(), kHeight);
  EXPECT_EQ(capture_.SdrWhiteNits(), 80.0f);
  EXPECT_EQ(capture_.PeakLuminance(), 1000.0f);
  EXPECT_EQ(capture_.LastError().Operation(), nullptr);

  const CapturePoll poll = PollOnce(capture_);
  ASSERT_EQ(poll.result, S_OK);
  EXPECT_EQ(poll.width, kWidth);
  EXPECT_EQ(poll.height, kHeight);
  EXPECT_EQ(DescOf(poll.texture.Get()).Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(Pixels(poll), Desktop(0));
  EXPECT_EQ(capture_.LastError().Operation(), nullptr);
  // Not the pool's buffer, bound as a shader resource only, but the cache's
  // copy, which the video processor takes as input.
  EXPECT_EQ(DescOf(poll.texture.Get()).Usage, D3D11_USAGE_DEFAULT);
  EXPECT_EQ(DescOf(poll.texture.Get()).BindFlags,
            static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));

  const CapturePoll idle = PollOnce(capture_);
  EXPECT_EQ(idle.result, S_FALSE);
  EXPECT_EQ(idle.texture, nullptr);
  EXPECT_EQ(idle.width, 0u);
  EXPECT_EQ(idle.height, 0u);

  ChangeDesktop();
  const CapturePoll changed = PollOnce(capture_);
  ASSERT_EQ(changed.result, S_OK);
  EXPECT_EQ(Pixels(changed), Desktop(1));
}

// Windows 10 1903 (build 18362) is the first with Graphics Capture of a monitor.
struct VersionCase {
  const char* name;
  std::uint32_t major;
  std::uint32_t build;
  HRESULT result;
};
void PrintTo(const VersionCase& version, std::ostream* out) { *out << version.name; }

class GraphicsCaptureVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(GraphicsCaptureVersionTest, OldSystemsAreRefused) {
  const VersionCase& version = GetParam();
  ScopedMachine machine(MachineWith([&](MachineDescription& m) {
    m.osVersion.major = version.major;
    m.osVersion.build = version.build;
  }));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  WindowsGraphicsCapture capture;
  EXPECT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), version.result);
  EXPECT_EQ(Text(capture), version.result == S_OK ? L"" : L"Check Windows Graphics Capture OS support");
  EXPECT_EQ(capture.IsActive(), version.result == S_OK);
}

INSTANTIATE_TEST_SUITE_P(Builds, GraphicsCaptureVersionTest,
                         testing::Values(VersionCase{"Windows10Build18361", 10, 18361, HRESULT_FROM_WIN32(1150)},
                                         VersionCase{"Windows10Build18362", 10, 18362, S_OK},
                                         VersionCase{"Windows81", 6, 9600, HRESULT_FROM_WIN32(1150)},
                                         VersionCase{"Windows11", 10, 22631, S_OK}),
                         [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// One row per failure text of Initialize.
struct InitializeFailure {
  const char* name;
  std::function<void(MachineDescription&)> describe;
  std::function<void(VirtualMachine&)> inject;
  const wchar_t* text;
  HRESULT result;
  bool nullDevice = false;
};
void PrintTo(const InitializeFailure& failure, std::ostream* out) { *out << failure.name; }

class GraphicsCaptureInitializeFailureTest : public testing::TestWithParam<InitializeFailure> {};

TEST_P(GraphicsCaptureInitializeFailureTest, FailingStepIsNamed) {
  const InitializeFailure& failure = GetParam();
  ScopedMachine machine(MachineWith(failure.describe));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  if (failure.inject) failure.inject(*machine);
  WindowsGraphicsCapture capture;
  EXPECT_EQ(capture.Initialize(failure.nullDevice ? nullptr : device.Get(), machine->MonitorHandle(0, 0)),
            failure.result);
  EXPECT_EQ(Text(capture), failure.text);
  EXPECT_EQ(capture.LastError().Result(), failure.result);
  EXPECT_FALSE(capture.IsActive());
  EXPECT_FALSE(capture.IsHdr());
  const CapturePoll poll = PollOnce(capture);
  EXPECT_EQ(poll.result, MF_E_NOT_INITIALIZED);
  EXPECT_EQ(Text(capture), L"Poll inactive Windows Graphics Capture frame pool");
}

std::function<void(VirtualMachine&)> Fail(const char* call, HRESULT result) {
  return [=](VirtualMachine& vm) { vm.Faults().Fail(call, result); };
}
std::function<void(VirtualMachine&)> FailFor(const char* call, const IID& iid, HRESULT result) {
  return [=, &iid](VirtualMachine& vm) { vm.Faults().Fail(call, result).WithKey(iid); };
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GraphicsCaptureInitializeFailureTest,
    testing::Values(
        InitializeFailure{"NullDevice", {}, {}, L"Validate Windows Graphics Capture arguments", E_INVALIDARG, true},
        InitializeFailure{"NoNtdll",
                          [](MachineDescription& m) { m.RemoveModule(L"ntdll.dll"); },
                          {},
                          L"Read Windows version for Graphics Capture support",
                          HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        InitializeFailure{"NoRtlGetVersion",
                          [](MachineDescription& m) { m.RemoveExport(L"ntdll.dll", "RtlGetVersion"); },
                          {},
                          L"Read Windows version for Graphics Capture support",
                          HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
        // The kernel's STATUS_INVALID_PARAMETER, handed on as it is.
        InitializeFailure{"VersionRefused",
                          {},
                          Fail("RtlGetVersion", E_FAIL),
                          L"Read Windows version for Graphics Capture support",
                          static_cast<HRESULT>(0xC000000Du)},
        // The first RoInitialize is that of the Reset which starts Initialize; its failure is ignored.
        InitializeFailure{"RuntimeRefused",
                          {},
                          [](VirtualMachine& vm) { vm.Faults().Fail("RoInitialize", E_OUTOFMEMORY).FromCall(2); },
                          L"Initialize Windows Runtime",
                          E_OUTOFMEMORY},
        InitializeFailure{"ClassNameString",
                          {},
                          Fail("WindowsCreateString", E_OUTOFMEMORY),
                          L"Get GraphicsCaptureSession activation factory",
                          E_OUTOFMEMORY},
        InitializeFailure{
            "SessionFactory",
            {},
            FailFor("RoGetActivationFactory", WinRt::IID_IGraphicsCaptureSessionStatics, REGDB_E_CLASSNOTREG),
            L"Get GraphicsCaptureSession activation factory",
            REGDB_E_CLASSNOTREG},
        InitializeFailure{"SupportQuery",
                          {},
                          Fail("IGraphicsCaptureSessionStatics::IsSupported", E_FAIL),
                          L"Query GraphicsCaptureSession support",
                          E_FAIL},
        InitializeFailure{"NotSupported",
                          [](MachineDescription& m) { m.graphicsCapture.supported = false; },
                          {},
                          L"Verify GraphicsCaptureSession support",
                          E_NOTIMPL},
        InitializeFailure{"ItemFactory",
                          {},
                          FailFor("RoGetActivationFactory", WinRt::IID_IGraphicsCaptureItemInterop, E_NOINTERFACE),
                          L"Get GraphicsCaptureItem activation factory",
                          E_NOINTERFACE},
        InitializeFailure{"Item",
                          {},
                          Fail("IGraphicsCaptureItemInterop::CreateForMonitor", E_INVALIDARG),
                          L"Create GraphicsCaptureItem for monitor",
                          E_INVALIDARG},
        InitializeFailure{"ItemSize",
                          {},
                          Fail("IGraphicsCaptureItem::get_Size", RO_E_CLOSED),
                          L"Read GraphicsCaptureItem size",
                          RO_E_CLOSED},
        InitializeFailure{"EmptyItem",
                          {},
                          [](VirtualMachine& vm) { vm.Monitors().ChangeMode(0, 0, 0); },
                          L"Validate GraphicsCaptureItem size",
                          E_INVALIDARG},
        InitializeFailure{"NotADxgiDevice",
                          {},
                          FailFor("IUnknown::QueryInterface", IID_IDXGIDevice, E_NOINTERFACE),
                          L"Query IDXGIDevice for Windows Graphics Capture",
                          E_NOINTERFACE},
        InitializeFailure{"RuntimeDevice",
                          {},
                          Fail("CreateDirect3D11DeviceFromDXGIDevice", E_OUTOFMEMORY),
                          L"Create WinRT Direct3D device from DXGI device",
                          E_OUTOFMEMORY},
        InitializeFailure{"RuntimeDeviceInterface",
                          {},
                          FailFor("IUnknown::QueryInterface", WinRt::IID_IDirect3DDevice, E_NOINTERFACE),
                          L"Query WinRT IDirect3DDevice",
                          E_NOINTERFACE},
        InitializeFailure{
            "FramePoolFactory",
            {},
            FailFor("RoGetActivationFactory", WinRt::IID_IDirect3D11CaptureFramePoolStatics2, E_NOINTERFACE),
            L"Get Direct3D11CaptureFramePool activation factory",
            E_NOINTERFACE},
        InitializeFailure{"ColorState",
                          {},
                          Fail("CreateDXGIFactory1", E_OUTOFMEMORY),
                          L"Read capture monitor color space",
                          E_OUTOFMEMORY},
        InitializeFailure{"FramePool",
                          {},
                          Fail("IDirect3D11CaptureFramePoolStatics2::CreateFreeThreaded", E_OUTOFMEMORY),
                          L"Create free-threaded Direct3D11 capture frame pool",
                          E_OUTOFMEMORY},
        InitializeFailure{"Session",
                          {},
                          Fail("IDirect3D11CaptureFramePool::CreateCaptureSession", E_ACCESSDENIED),
                          L"Create GraphicsCaptureSession",
                          E_ACCESSDENIED},
        // Only a missing interface is tolerated.
        InitializeFailure{"CursorInterfaceRefused",
                          {},
                          FailFor("IUnknown::QueryInterface", WinRt::IID_IGraphicsCaptureSession2, E_ACCESSDENIED),
                          L"Enable cursor capture on GraphicsCaptureSession",
                          E_ACCESSDENIED},
        InitializeFailure{"CursorSetting",
                          {},
                          Fail("IGraphicsCaptureSession2::put_IsCursorCaptureEnabled", E_FAIL),
                          L"Enable cursor capture on GraphicsCaptureSession",
                          E_FAIL},
        InitializeFailure{"BorderInterface",
                          {},
                          FailFor("IUnknown::QueryInterface", WinRt::IID_IGraphicsCaptureSession3, E_ACCESSDENIED),
                          L"Switch off GraphicsCaptureSession border",
                          E_ACCESSDENIED},
        InitializeFailure{"BorderSetting",
                          {},
                          Fail("IGraphicsCaptureSession3::put_IsBorderRequired", E_FAIL),
                          L"Switch off GraphicsCaptureSession border",
                          E_FAIL},
        InitializeFailure{"ClosedHandler",
                          {},
                          Fail("IGraphicsCaptureItem::add_Closed", E_OUTOFMEMORY),
                          L"Register GraphicsCaptureItem Closed handler",
                          E_OUTOFMEMORY},
        InitializeFailure{"Start",
                          {},
                          Fail("IGraphicsCaptureSession::StartCapture", E_ACCESSDENIED),
                          L"Start GraphicsCaptureSession",
                          E_ACCESSDENIED}),
    [](const testing::TestParamInfo<InitializeFailure>& info) { return std::string(info.param.name); });

// A host's UI thread lives in a single-threaded apartment: RoInitialize
// answers RPC_E_CHANGED_MODE there, and capture starts, delivers frames and
// learns of a closed item all the same, leaving the thread in its own
// apartment, owing it nothing.
TEST_F(GraphicsCaptureTest, SingleThreadedApartmentCaptures) {
  machine_->Trace().Start();
  HRESULT started = E_FAIL;
  HRESULT stillSingleThreaded = S_OK;
  CapturePoll poll;
  HRESULT closedPoll = S_OK;
  std::thread host([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      WindowsGraphicsCapture capture;
      started = capture.Initialize(device_.Get(), Monitor());
      poll = PollOnce(capture);
      capture.ReleaseFrame();
      // The Closed event reaches the handler though this thread runs no
      // message loop: the handler is agile.
      machine_->Monitors().CloseCaptureItems(0);
      closedPoll = PollOnce(capture).result;
      capture.Reset();
      // Neither the start nor the stop left the host's apartment.
      stillSingleThreaded = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    CoUninitialize();
  });
  host.join();
  EXPECT_EQ(started, S_OK);
  EXPECT_EQ(poll.result, S_OK);
  ASSERT_NE(poll.texture, nullptr);
  EXPECT_EQ(Pixels(poll), Desktop(0));
  EXPECT_EQ(closedPoll, RO_E_CLOSED);
  EXPECT_EQ(stillSingleThreaded, RPC_E_CHANGED_MODE);
  // Initialize (which stops first), Reset and the destructor each enter once.
  EXPECT_EQ(Calls("RoInitialize"), 4u);
  EXPECT_EQ(Calls("RoUninitialize"), 0u);
}

// A host thread already in the multithreaded apartment (the engine's own
// COM scope) gets S_FALSE from RoInitialize, which is owed an RoUninitialize
// too: once capture stops and the host leaves, the thread is in no
// apartment and could enter a single-threaded one.
TEST_F(GraphicsCaptureTest, MultithreadedHostThreadLeavesNoApartmentBehind) {
  HRESULT started = E_FAIL;
  HRESULT afterwards = E_FAIL;
  std::thread host([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      WindowsGraphicsCapture capture;
      started = capture.Initialize(device_.Get(), Monitor());
    }
    CoUninitialize();
    afterwards = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(afterwards)) CoUninitialize();
  });
  host.join();
  EXPECT_EQ(started, S_OK);
  EXPECT_EQ(afterwards, S_OK);
}

// A failure leaves nothing behind: the apartment entered for the call is
// left, and whatever was made is closed.
TEST_F(GraphicsCaptureTest, FailedStartClosesWhatItMadeAndLeavesTheRuntime) {
  machine_->Trace().Start();
  machine_->Faults().Fail("IGraphicsCaptureSession::StartCapture", E_ACCESSDENIED);
  EXPECT_EQ(capture_.Initialize(device_.Get(), Monitor()), E_ACCESSDENIED);
  EXPECT_EQ(Calls("RoInitialize"), Calls("RoUninitialize"));
  EXPECT_EQ(Calls("WindowsCreateString"), 3u);
  EXPECT_EQ(Calls("WindowsDeleteString"), 3u);
  // The session, then the pool (a pool closed first would end the capture
  // under a running session); the Closed handler is taken off the item.
  EXPECT_EQ(Objects("IClosable::Close"), SessionThenPool());
  EXPECT_EQ(Calls("IGraphicsCaptureItem::add_Closed"), 1u);
  EXPECT_EQ(Calls("IGraphicsCaptureItem::remove_Closed"), 1u);
}

// Windows ends capture of a monitor that goes away by closing the item and
// raising its Closed event; the pool only falls silent. The poll after the
// event fails, instead of the cached picture going out once a second for
// ever, and a new start captures again.
TEST_F(GraphicsCaptureTest, AClosedItemFailsThePollInsteadOfRepeatingTheCache) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  capture_.ReleaseFrame();
  machine_->Monitors().CloseCaptureItems(0);
  Advance(1000);  // the cached frame is due again
  const CapturePoll poll = PollOnce(capture_);
  EXPECT_EQ(poll.result, RO_E_CLOSED);
  EXPECT_EQ(poll.texture, nullptr);
  EXPECT_EQ(Text(capture_), L"Validate GraphicsCaptureItem still open");
  EXPECT_EQ(PollOnce(capture_).result, RO_E_CLOSED);  // and it stays lost

  machine_->Trace().Start();
  capture_.Reset();
  EXPECT_EQ(Calls("IGraphicsCaptureItem::remove_Closed"), 1u);
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  EXPECT_EQ(PollOnce(capture_).result, S_OK);
}

// The entry points are looked up once per process, so a machine without
// one of them is tried in a child process of its own. combase.dll is not
// loaded at start there (it is loaded, once), d3d11.dll is (it is only
// found); its missing export leaves capture without the Windows Runtime.
// Two starts ask for a module handle four times: the two libraries of the
// table, once, and ntdll.dll for each version check.
TEST(GraphicsCaptureEntryPointsTest, MissingEntryPointFailsTheRuntimeScope) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MachineDescription description = MachineWith();
        description.FindModule(L"combase.dll")->loadedAtStart = false;
        description.RemoveExport(L"d3d11.dll", "CreateDirect3D11DeviceFromDXGIDevice");
        ScopedMachine machine(description);
        ComPtr<ID3D11Device> device = CreateVideoDevice();
        machine->Trace().Start();
        WindowsGraphicsCapture capture;
        const HRESULT first = capture.Initialize(device.Get(), machine->MonitorHandle(0, 0));
        const HRESULT second = capture.Initialize(device.Get(), machine->MonitorHandle(0, 0));
        std::fprintf(stderr, "results=%08X,%08X text=%ls loads=%zu handles=%zu runtime=%zu\n",
                     static_cast<unsigned>(first), static_cast<unsigned>(second), Text(capture).c_str(),
                     machine->Trace().Count("LoadLibraryW"), machine->Trace().Count("GetModuleHandleW"),
                     machine->Trace().Count("RoInitialize"));
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "results=8007007F,8007007F text=Initialize Windows Runtime loads=1 handles=4 runtime=0\n");
}

// Windows frames a captured monitor in a coloured border; the backend
// switches it off where the session can (build 20348 on). Where it cannot,
// or the user did not allow it, capture works with the border showing.
struct BorderCase {
  const char* name;
  std::uint32_t build;
  bool borderlessAccess;
  std::size_t borderSettings;  // calls of put_IsBorderRequired
  std::uint32_t bordersWhileCapturing;
};
void PrintTo(const BorderCase& row, std::ostream* out) { *out << row.name; }

class GraphicsCaptureBorderTest : public testing::TestWithParam<BorderCase> {};

TEST_P(GraphicsCaptureBorderTest, TheBorderIsSwitchedOffWhereTheSessionCan) {
  const BorderCase& row = GetParam();
  ScopedMachine machine(MachineWith([&](MachineDescription& m) {
    m.osVersion.build = row.build;
    m.graphicsCapture.borderlessAccess = row.borderlessAccess;
  }));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  machine->Trace().Start();
  WindowsGraphicsCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  EXPECT_EQ(capture.LastError().Operation(), nullptr);
  EXPECT_EQ(machine->Trace().Count("IGraphicsCaptureSession3::put_IsBorderRequired"), row.borderSettings);
  EXPECT_EQ(machine->Monitors().Read(0).captureBorders, row.bordersWhileCapturing);
  EXPECT_EQ(PollOnce(capture).result, S_OK);
  capture.Reset();
  EXPECT_EQ(machine->Monitors().Read(0).captureBorders, 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, GraphicsCaptureBorderTest,
                         testing::Values(BorderCase{"Build22631", 22631, true, 1, 0},
                                         BorderCase{"Build20348", 20348, true, 1, 0},
                                         BorderCase{"Build19041", 19041, true, 0, 1},
                                         BorderCase{"NoConsent", 22631, false, 1, 1}),
                         [](const testing::TestParamInfo<BorderCase>& info) { return std::string(info.param.name); });

// Before Windows 10 2004 a session has no cursor setting; capture works all the same.
TEST(GraphicsCaptureCursorTest, SessionWithoutCursorSettingStillCaptures) {
  ScopedMachine machine(MachineWith([](MachineDescription& m) { m.graphicsCapture.cursorCaptureControl = false; }));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  machine->Trace().Start();
  WindowsGraphicsCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  EXPECT_EQ(capture.LastError().Operation(), nullptr);
  EXPECT_EQ(machine->Trace().Count("IGraphicsCaptureSession2::put_IsCursorCaptureEnabled"), 0u);
  const CapturePoll poll = PollOnce(capture);
  ASSERT_EQ(poll.result, S_OK);
  EXPECT_EQ(ReadBack(device.Get(), poll.texture.Get()), Desktop(0));
}

TEST_F(GraphicsCaptureTest, NullOutputsAndInactivePolls) {
  ID3D11Texture2D* texture = nullptr;
  std::uint32_t size = 0;
  EXPECT_EQ(capture_.TryGetNextFrame(&texture, &size, &size), MF_E_NOT_INITIALIZED);
  EXPECT_EQ(Text(capture_), L"Poll inactive Windows Graphics Capture frame pool");
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  EXPECT_EQ(capture_.TryGetNextFrame(nullptr, &size, &size), E_POINTER);
  EXPECT_EQ(Text(capture_), L"Validate Windows Graphics Capture frame outputs");
  EXPECT_EQ(capture_.TryGetNextFrame(&texture, nullptr, &size), E_POINTER);
  EXPECT_EQ(capture_.TryGetNextFrame(&texture, &size, nullptr), E_POINTER);
  capture_.Reset();
  EXPECT_EQ(PollOnce(capture_).result, MF_E_NOT_INITIALIZED);
}

// One row per failure text of a poll; capture stays active after each.
struct FrameFailure {
  const char* name;
  std::function<void(VirtualMachine&)> inject;
  const wchar_t* text;
  HRESULT result;
  bool hdr = false;
};
void PrintTo(const FrameFailure& failure, std::ostream* out) { *out << failure.name; }

class GraphicsCaptureFrameFailureTest : public testing::TestWithParam<FrameFailure> {};

TEST_P(GraphicsCaptureFrameFailureTest, FailingStepIsNamed) {
  const FrameFailure& failure = GetParam();
  ScopedMachine machine(MachineWith([&](MachineDescription& m) { m.adapters[0].outputs[0].hdr = failure.hdr; }));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  WindowsGraphicsCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  failure.inject(*machine);
  const CapturePoll poll = PollOnce(capture);
  EXPECT_EQ(poll.result, failure.result);
  EXPECT_EQ(poll.texture, nullptr);
  EXPECT_EQ(Text(capture), failure.text);
  EXPECT_EQ(capture.LastError().Result(), failure.result);
  EXPECT_TRUE(capture.IsActive());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GraphicsCaptureFrameFailureTest,
    testing::Values(
        FrameFailure{"RecreateAfterHdrToggle",
                     [](VirtualMachine& vm) {
                       vm.Monitors().SetHdr(0, true);
                       vm.Clock().Advance(1000);
                       vm.Faults().Fail("IDirect3D11CaptureFramePool::Recreate", E_OUTOFMEMORY);
                     },
                     L"Update capture color space", E_OUTOFMEMORY},
        FrameFailure{"DeviceForRecreate",
                     [](VirtualMachine& vm) {
                       vm.Monitors().SetHdr(0, true);
                       vm.Clock().Advance(1000);
                       vm.Faults().Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(WinRt::IID_IDirect3DDevice);
                     },
                     L"Update capture color space", E_NOINTERFACE},
        FrameFailure{"PoolInterface",
                     FailFor("IUnknown::QueryInterface", WinRt::IID_IDirect3D11CaptureFramePool, E_NOINTERFACE),
                     L"Query Direct3D11CaptureFramePool", E_NOINTERFACE},
        FrameFailure{"ItemClosed", [](VirtualMachine& vm) { vm.Monitors().CloseCaptureItems(0); },
                     L"Validate GraphicsCaptureItem still open", RO_E_CLOSED},
        FrameFailure{"NextFrame", Fail("IDirect3D11CaptureFramePool::TryGetNextFrame", DXGI_ERROR_DEVICE_REMOVED),
                     L"Get next Direct3D11 capture frame", DXGI_ERROR_DEVICE_REMOVED},
        FrameFailure{"ContentSize", Fail("IDirect3D11CaptureFrame::get_ContentSize", RO_E_CLOSED),
                     L"Read Direct3D11 capture frame content size", RO_E_CLOSED},
        FrameFailure{"Surface", Fail("IDirect3D11CaptureFrame::get_Surface", RO_E_CLOSED),
                     L"Get Direct3D11 capture frame surface", RO_E_CLOSED},
        FrameFailure{"SurfaceAccess",
                     FailFor("IUnknown::QueryInterface", WinRt::IID_IDirect3DDxgiInterfaceAccess, E_NOINTERFACE),
                     L"Query capture surface DXGI interface access", E_NOINTERFACE},
        FrameFailure{"SurfaceTexture", Fail("IDirect3DDxgiInterfaceAccess::GetInterface", E_NOINTERFACE),
                     L"Get ID3D11Texture2D from capture surface", E_NOINTERFACE},
        FrameFailure{"EmptyContent", [](VirtualMachine& vm) { vm.Monitors().ChangeMode(0, 0, 0); },
                     L"Validate Direct3D11 capture frame content size", E_INVALIDARG},
        FrameFailure{"ToneMapper", Fail("LoadLibraryExW", E_FAIL), L"Tone map HDR capture to SDR on GPU",
                     HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), true},
        FrameFailure{"Cache", Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY),
                     L"Cache Windows Graphics Capture frame on GPU", E_OUTOFMEMORY}),
    [](const testing::TestParamInfo<FrameFailure>& info) { return std::string(info.param.name); });

// A failing frame is given back at once: with both buffers of the pool
// taken, no frame could arrive again.
TEST_F(GraphicsCaptureTest, FailedFramesAreGivenBack) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  machine_->Faults().Fail("IDirect3D11CaptureFrame::get_Surface", E_FAIL).Times(3);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ChangeDesktop();
    EXPECT_EQ(PollOnce(capture_).result, E_FAIL);
  }
  ChangeDesktop();
  const CapturePoll poll = PollOnce(capture_);
  ASSERT_EQ(poll.result, S_OK);
  EXPECT_EQ(Pixels(poll), Desktop(4));
  capture_.ReleaseFrame();

  // The pool fails while a frame is already taken: that frame goes back.
  ChangeDesktop();
  ChangeDesktop();
  machine_->Trace().Start();
  machine_->Faults().Fail("IDirect3D11CaptureFramePool::TryGetNextFrame", E_FAIL).FromCall(2);
  EXPECT_EQ(PollOnce(capture_).result, E_FAIL);
  EXPECT_EQ(Text(capture_), L"Get next Direct3D11 capture frame");
  EXPECT_EQ(Calls("IClosable::Close"), 1u);
  EXPECT_EQ(PollOnce(capture_).result, S_OK);
}

TEST_F(GraphicsCaptureTest, ReleaseFrameGivesBackOnlyTheHeldFrame) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  machine_->Trace().Start();
  capture_.ReleaseFrame();  // nothing held yet
  EXPECT_EQ(Calls("IClosable::Close"), 0u);
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  capture_.ReleaseFrame();
  EXPECT_EQ(Calls("IClosable::Close"), 1u);
  capture_.ReleaseFrame();
  EXPECT_EQ(Calls("IClosable::Close"), 1u);
  // Both buffers are free again: two changes, two frames.
  for (int change = 1; change <= 2; ++change) {
    ChangeDesktop();
    const CapturePoll poll = PollOnce(capture_);
    ASSERT_EQ(poll.result, S_OK);
    EXPECT_EQ(Pixels(poll), Desktop(change));
  }
}

// Ten frames waiting (a pool with room for them): one poll takes eight,
// gives back seven and delivers the eighth; the next takes the other two.
TEST(GraphicsCaptureDrainTest, OnePollTakesEightFramesAndDeliversTheNewest) {
  ScopedMachine machine(MachineWith([](MachineDescription& m) { m.graphicsCapture.extraPoolBuffers = 8; }));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  WindowsGraphicsCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  ASSERT_EQ(PollOnce(capture).result, S_OK);
  capture.ReleaseFrame();
  // Ten new pictures while the encoder is busy: ten frames arrive.
  for (int change = 0; change < 10; ++change) machine->Monitors().ChangeDesktop(0, kStart);
  machine->Trace().Start();
  const auto taken = [&] { return machine->Trace().Count("IDirect3D11CaptureFramePool::TryGetNextFrame"); };
  const auto closed = [&] { return machine->Trace().Count("IClosable::Close"); };

  const CapturePoll first = PollOnce(capture);
  ASSERT_EQ(first.result, S_OK);
  // Seven given back unused, the eighth as soon as it is copied.
  EXPECT_EQ(taken(), 8u);
  EXPECT_EQ(closed(), 8u);
  EXPECT_EQ(ReadBack(device.Get(), first.texture.Get()), Desktop(10));
  // The ninth for the tenth, and the tenth once copied; the third call finds none.
  const CapturePoll second = PollOnce(capture);
  ASSERT_EQ(second.result, S_OK);
  EXPECT_EQ(taken(), 11u);
  EXPECT_EQ(closed(), 10u);
  EXPECT_EQ(PollOnce(capture).result, S_FALSE);
  EXPECT_EQ(closed(), 10u);
}

TEST_F(GraphicsCaptureTest, StaticDesktopIsTheCachedCopyOncePerSecond) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  // Nothing delivered yet (the first frame failed): nothing to refresh,
  // however long the desktop is idle.
  machine_->Faults().Fail("IDirect3D11CaptureFrame::get_Surface", E_FAIL).Times(1);
  EXPECT_EQ(PollOnce(capture_).result, E_FAIL);
  Advance(1500);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  ChangeDesktop();
  const CapturePoll first = PollOnce(capture_);
  ASSERT_EQ(first.result, S_OK);
  const std::vector<std::uint8_t> firstPixels = Pixels(first);
  capture_.ReleaseFrame();
  Advance(999);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  Advance(1);
  const CapturePoll again = PollOnce(capture_);
  ASSERT_EQ(again.result, S_OK);
  // Both are the cache's copy (the frame went back to the pool at once).
  EXPECT_EQ(again.texture.Get(), first.texture.Get());
  EXPECT_EQ(again.width, kWidth);
  EXPECT_EQ(again.height, kHeight);
  EXPECT_EQ(Pixels(again), firstPixels);
  Advance(500);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  Advance(499);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  Advance(1);
  EXPECT_EQ(PollOnce(capture_).result, S_OK);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  // A new frame restarts the second.
  ChangeDesktop();
  Advance(600);
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  Advance(999);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
}

// The user turns HDR on: frames keep coming in the pool's 8-bit format
// until the colour state is read again a second after the last read; then
// the pool is made again for 16-bit float and nothing made under the old
// state is given out again.
TEST_F(GraphicsCaptureTest, SwitchingToHdrRecreatesThePoolWithinASecond) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  capture_.ReleaseFrame();
  machine_->Monitors().SetHdr(0, true);
  machine_->Monitors().SetSdrWhiteNits(0, 200.0f);
  machine_->Trace().Start();

  Advance(999);
  const CapturePoll before = PollOnce(capture_);
  ASSERT_EQ(before.result, S_OK);
  EXPECT_EQ(DescOf(before.texture.Get()).Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_FALSE(capture_.IsHdr());
  EXPECT_EQ(Calls("IDirect3D11CaptureFramePool::Recreate"), 0u);
  capture_.ReleaseFrame();

  // The frame of the new pool fails, so that the cache is all there is.
  machine_->Faults().Fail("IDirect3D11CaptureFrame::get_Surface", E_FAIL);
  Advance(1);
  EXPECT_EQ(PollOnce(capture_).result, E_FAIL);
  EXPECT_TRUE(capture_.IsHdr());
  EXPECT_EQ(capture_.SdrWhiteNits(), 200.0f);
  EXPECT_EQ(capture_.PeakLuminance(), 270.0f);
  EXPECT_EQ(machine_->Trace().Values("IDirect3D11CaptureFramePool::Recreate"),
            std::vector<std::uint64_t>{DXGI_FORMAT_R16G16B16A16_FLOAT});
  // The 8-bit frame cached a second ago is not given out again.
  Advance(1000);
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  EXPECT_EQ(Calls("IDirect3D11CaptureFramePool::Recreate"), 1u);
}

// The tone-mapped picture of desktop `frame` on an HDR monitor whose SDR
// white is `whiteNits` and peak `peakNits`: the scRGB desktop as the pool
// holds it (16-bit floats) through the reference tone mapping, as BGRA.
std::vector<std::uint8_t> ToneMappedDesktop(std::uint64_t frame, float whiteNits, float peakNits) {
  namespace Reference = QuenlorTest::ToneMapReference;
  std::vector<std::uint8_t> scRgb(static_cast<std::size_t>(kWidth) * kHeight * 8);
  QuenlorEmulation::RenderDesktopScRgb(scRgb.data(), kWidth, kHeight, kWidth * 8, frame, whiteNits);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (std::size_t texel = 0; texel < pixels.size() / 4; ++texel) {
    std::array<double, 3> rgb;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      std::uint16_t half;
      std::memcpy(&half, &scRgb[texel * 8 + channel * 2], sizeof half);
      rgb[channel] = Reference::FromHalf(half);
    }
    const std::array<int, 3> codes = Reference::Pixel(whiteNits / 80.0, peakNits, rgb);
    pixels[texel * 4 + 0] = static_cast<std::uint8_t>(codes[2]);
    pixels[texel * 4 + 1] = static_cast<std::uint8_t>(codes[1]);
    pixels[texel * 4 + 2] = static_cast<std::uint8_t>(codes[0]);
    pixels[texel * 4 + 3] = 255;
  }
  return pixels;
}

// The largest difference of any channel between two pictures of one size.
int LargestDifference(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  int largest = 0;
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    largest = std::max(largest, std::abs(static_cast<int>(actual[i]) - static_cast<int>(expected[i])));
  }
  return largest;
}

// An HDR monitor (pointer hidden, so that the picture is the desktop alone)
// is captured as 16-bit float and tone-mapped on the GPU; when the user
// moves the SDR brightness slider the pool is made again and the tone
// mapper rebuilt for the new white. The shader runs in 32-bit floats
// against a double-precision reference: one code value apart at most.
TEST(GraphicsCaptureHdrTest, FramesAreToneMappedForTheMonitorsWhite) {
  ScopedMachine machine(MachineWith([](MachineDescription& m) {
    MonitorDescription& monitor = m.adapters[0].outputs[0];
    monitor.hdr = true;
    monitor.sdrWhiteNits = 200.0f;
    monitor.peakLuminanceNits = 1000.0f;
    monitor.pointerVisible = false;
  }));
  machine->Clock().Set(kStart);
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  machine->Trace().Start();
  WindowsGraphicsCapture capture;
  ASSERT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), S_OK);
  EXPECT_TRUE(capture.IsHdr());
  EXPECT_EQ(capture.SdrWhiteNits(), 200.0f);
  EXPECT_EQ(capture.PeakLuminance(), 1000.0f);
  EXPECT_EQ(machine->Trace().Values("IDirect3D11CaptureFramePoolStatics2::CreateFreeThreaded"),
            std::vector<std::uint64_t>{DXGI_FORMAT_R16G16B16A16_FLOAT});

  const CapturePoll first = PollOnce(capture);
  ASSERT_EQ(first.result, S_OK) << Text(capture);
  EXPECT_EQ(DescOf(first.texture.Get()).Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_LE(LargestDifference(ReadBack(device.Get(), first.texture.Get()), ToneMappedDesktop(0, 200.0f, 1000.0f)), 1);
  EXPECT_EQ(machine->Trace().Count("D3DCompile"), 2u);
  capture.ReleaseFrame();

  machine->Monitors().SetSdrWhiteNits(0, 240.0f);
  machine->Monitors().ChangeDesktop(0, kStart);
  machine->Clock().Advance(1000);
  const CapturePoll brighter = PollOnce(capture);
  ASSERT_EQ(brighter.result, S_OK) << Text(capture);
  EXPECT_EQ(capture.SdrWhiteNits(), 240.0f);
  EXPECT_EQ(machine->Trace().Values("IDirect3D11CaptureFramePool::Recreate"),
            std::vector<std::uint64_t>{DXGI_FORMAT_R16G16B16A16_FLOAT});
  EXPECT_EQ(machine->Trace().Count("D3DCompile"), 4u);
  const std::vector<std::uint8_t> expected = ToneMappedDesktop(1, 240.0f, 1000.0f);
  EXPECT_LE(LargestDifference(ReadBack(device.Get(), brighter.texture.Get()), expected), 1);
  capture.ReleaseFrame();

  // The cached copy is the tone-mapped picture.
  machine->Clock().Advance(1000);
  const CapturePoll refresh = PollOnce(capture);
  ASSERT_EQ(refresh.result, S_OK);
  EXPECT_LE(LargestDifference(ReadBack(device.Get(), refresh.texture.Get()), expected), 1);
}

// The monitor's mode changes to 256 × 144: the first frame at the new size
// goes out as the pool made it, with its content size, and is not cached.
TEST_F(GraphicsCaptureTest, NewSizeIsHandedOnUntouched) {
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  const CapturePoll first = PollOnce(capture_);
  ASSERT_EQ(first.result, S_OK);
  const std::vector<std::uint8_t> firstPixels = Pixels(first);
  machine_->Monitors().ChangeMode(0, 256, 144);
  const CapturePoll resized = PollOnce(capture_);
  ASSERT_EQ(resized.result, S_OK);
  EXPECT_EQ(resized.width, 256u);
  EXPECT_EQ(resized.height, 144u);
  // The pool's own buffer, holding the new content (the desktop drawn at
  // the new mode) in its top-left corner.
  ASSERT_EQ(DescOf(resized.texture.Get()).Width, kWidth);
  EXPECT_EQ(TopLeft(Pixels(resized), 256, 144), Desktop(0, 256, 144));
  EXPECT_EQ(capture_.Width(), kWidth);  // the pool keeps its size until the engine builds capture again
  capture_.ReleaseFrame();
  // The refresh is still the frame of the old size.
  Advance(1000);
  const CapturePoll refresh = PollOnce(capture_);
  ASSERT_EQ(refresh.result, S_OK);
  EXPECT_EQ(refresh.width, kWidth);
  EXPECT_EQ(Pixels(refresh), firstPixels);
}

TEST_F(GraphicsCaptureTest, ResetStopsCaptureAndStartsAgain) {
  machine_->Trace().Start();
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  const std::vector<const void*> sessionThenPool = SessionThenPool();
  ASSERT_EQ(PollOnce(capture_).result, S_OK);
  machine_->Trace().Clear();
  capture_.Reset();
  EXPECT_FALSE(capture_.IsActive());
  EXPECT_EQ(capture_.Width(), 0u);
  EXPECT_EQ(capture_.Height(), 0u);
  // The session, then the pool (the frame went back when it was copied), in
  // its own Windows Runtime scope.
  EXPECT_EQ(Objects("IClosable::Close"), sessionThenPool);
  EXPECT_EQ(Calls("RoInitialize"), 1u);
  EXPECT_EQ(Calls("RoUninitialize"), 1u);
  EXPECT_EQ(PollOnce(capture_).result, MF_E_NOT_INITIALIZED);
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK);
  EXPECT_EQ(PollOnce(capture_).result, S_OK);
}

}  // namespace
