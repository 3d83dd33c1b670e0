// The emulated Windows Runtime and its Graphics Capture classes, driven as
// the capture backend drives them: apartments shared with COM, HSTRINGs that
// must be deleted once, activation gated by the OS build, and a frame pool
// whose frames show the monitor's desktop, arrive by the machine's clock and
// are dropped when the caller holds every buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulation/d3d11/Device.h"
#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/winrt/CapturePicture.h"
#include "emulation/winrt/HStrings.h"
#include "platform/WinRtCapture.h"
#include "tests/emulation/D3D11Devices.h"
#include "tests/emulation/WinRtCaptureSteps.h"

namespace {

using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorNative::WinRt;
using namespace QuenlorTest;

constexpr INT32 kWidth = 64;
constexpr INT32 kHeight = 32;
constexpr std::uint64_t kStart = 1000;  // ms; the desktop moves on every 10 ms: picture 100

MachineDescription CaptureMachine() {
  QuenlorEmulation::AdapterDescription gpu = TestGpu();
  QuenlorEmulation::MonitorDescription& monitor = gpu.outputs[0];
  monitor.desktopCoordinates = RECT{0, 0, kWidth, kHeight};
  monitor.desktopFramePeriodMs = 10;
  monitor.pointer = POINT{20, 8};
  monitor.pointerVisible = false;
  return MachineWithGpus({gpu});
}

// Problems the machine reports, caught instead of failing the test.
std::vector<std::string> reportedProblems;
void CollectProblem(const std::string& problem) { reportedProblems.push_back(problem); }
void FailOnProblem(const std::string& problem) { ADD_FAILURE() << "emulated machine: " << problem; }
struct CollectedProblems {
  CollectedProblems() {
    reportedProblems.clear();
    QuenlorEmulation::SetProblemReporter(&CollectProblem);
  }
  ~CollectedProblems() { QuenlorEmulation::SetProblemReporter(&FailOnProblem); }
};

void Close(IInspectable* object) {
  ComPtr<IClosable> closable;
  ASSERT_EQ(object->QueryInterface(IID_IClosable, reinterpret_cast<void**>(closable.GetAddressOf())), S_OK);
  EXPECT_EQ(closable->Close(), S_OK);
}

std::vector<std::uint8_t> Picture(std::uint64_t frame, int width = kWidth, int height = kHeight) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  QuenlorEmulation::RenderDesktopBgra(pixels.data(), width, height, width * 4, frame);
  return pixels;
}

D3D11_TEXTURE2D_DESC DescOf(ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  return desc;
}

class WinRtCaptureTest : public ::testing::Test {
 protected:
  explicit WinRtCaptureTest(MachineDescription description = CaptureMachine()) : machine_(std::move(description)) {
    machine_->Clock().Set(kStart);
  }

  // The pixels of the frame that a poll `msAfterStart` into the run hands
  // over; empty, with a failure, when it hands over none.
  std::vector<std::uint8_t> PictureAt(Capture& capture, std::uint64_t msAfterStart) {
    machine_->Clock().Set(kStart + msAfterStart);
    const HRESULT polled = Poll(capture).result;
    EXPECT_EQ(polled, S_OK);
    EXPECT_NE(capture.texture, nullptr);
    if (FAILED(polled) || capture.texture == nullptr) return {};
    return ReadBack(capture.device.Get(), capture.texture.Get());
  }

  ScopedMachine machine_;
};

// Each row runs on a thread of its own, whose apartment starts empty.
struct ApartmentCase {
  const char* name;
  bool comFirst;  // CoInitializeEx before RoInitialize
  bool comSingleThreaded;
  RO_INIT_TYPE runtime;
  HRESULT expected;
};
void PrintTo(const ApartmentCase& row, std::ostream* out) { *out << row.name; }

class WinRtApartmentTest : public ::testing::TestWithParam<ApartmentCase> {};

TEST_P(WinRtApartmentTest, RoInitializeEntersTheThreadsComApartment) {
  const ApartmentCase row = GetParam();
  ScopedMachine machine(CaptureMachine());
  std::thread([&] {
    if (row.comFirst) {
      ASSERT_EQ(CoInitializeEx(nullptr, row.comSingleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED), S_OK);
    }
    EXPECT_EQ(RoInitialize(row.runtime), row.expected);
    // Entered (S_OK, S_FALSE) means owed: one RoUninitialize pays it, and
    // then the COM entry still holds the thread (or nothing does).
    if (SUCCEEDED(row.expected)) RoUninitialize();
    const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(again, !row.comFirst ? S_OK : (row.comSingleThreaded ? RPC_E_CHANGED_MODE : S_FALSE));
    if (SUCCEEDED(again)) CoUninitialize();
    if (row.comFirst) CoUninitialize();
  }).join();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WinRtApartmentTest,
    ::testing::Values(ApartmentCase{"FirstEntry", false, false, RO_INIT_MULTITHREADED, S_OK},
                      ApartmentCase{"InsideComMultithreaded", true, false, RO_INIT_MULTITHREADED, S_FALSE},
                      // The single-threaded caller the backend must give up on.
                      ApartmentCase{"InsideComSingleThreaded", true, true, RO_INIT_MULTITHREADED, RPC_E_CHANGED_MODE},
                      ApartmentCase{"SingleInsideMultithreaded", true, false, RO_INIT_SINGLETHREADED,
                                    RPC_E_CHANGED_MODE}),
    [](const ::testing::TestParamInfo<ApartmentCase>& info) { return std::string(info.param.name); });

TEST_F(WinRtCaptureTest, HStringsLiveUntilDeletedOnce) {
  const std::size_t before = QuenlorEmulation::LiveHStringCount();
  HSTRING empty = reinterpret_cast<HSTRING>(1);
  EXPECT_EQ(WindowsCreateString(nullptr, 0, &empty), S_OK);
  EXPECT_EQ(empty, nullptr);  // the empty string is the null handle
  HSTRING refused = nullptr;
  EXPECT_EQ(WindowsCreateString(nullptr, 3, &refused), E_POINTER);
  EXPECT_EQ(WindowsCreateString(L"abc", 3, nullptr), E_INVALIDARG);

  // Only `length` characters count: the class name is found without the tail.
  const std::wstring padded = std::wstring(kGraphicsCaptureSessionClass) + L"Tail";
  HSTRING name = nullptr;
  ASSERT_EQ(WindowsCreateString(padded.c_str(), static_cast<UINT32>(padded.size() - 4), &name), S_OK);
  EXPECT_EQ(QuenlorEmulation::LiveHStringCount(), before + 1);
  ASSERT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
  ComPtr<IGraphicsCaptureSessionStatics> statics;
  EXPECT_EQ(RoGetActivationFactory(name, IID_IGraphicsCaptureSessionStatics,
                                   reinterpret_cast<void**>(statics.GetAddressOf())),
            S_OK);
  EXPECT_EQ(WindowsDeleteString(name), S_OK);
  EXPECT_EQ(QuenlorEmulation::LiveHStringCount(), before);
  {
    CollectedProblems problems;
    void* factory = nullptr;
    EXPECT_EQ(RoGetActivationFactory(name, IID_IGraphicsCaptureSessionStatics, &factory), E_INVALIDARG);
    EXPECT_EQ(factory, nullptr);
    WindowsDeleteString(name);
    ASSERT_EQ(reportedProblems.size(), 2u);
    EXPECT_NE(reportedProblems[0].find("not alive"), std::string::npos) << reportedProblems[0];
    EXPECT_NE(reportedProblems[1].find("deleted twice"), std::string::npos) << reportedProblems[1];
  }
  statics.Reset();
  RoUninitialize();
}

TEST(WinRtCaptureMachineTest, AStringLeftAliveIsReportedWithItsMachine) {
  CollectedProblems problems;
  HSTRING leaked = nullptr;
  {
    ScopedMachine machine(CaptureMachine());
    ASSERT_EQ(WindowsCreateString(L"left", 4, &leaked), S_OK);
  }
  ASSERT_EQ(reportedProblems.size(), 1u);
  EXPECT_EQ(reportedProblems[0], "1 HSTRING(s) never deleted with WindowsDeleteString");
  WindowsDeleteString(leaked);
}

struct ActivationCase {
  const char* name;
  const wchar_t* className;
  const IID* iid;
  HRESULT expected;
};
void PrintTo(const ActivationCase& row, std::ostream* out) { *out << row.name; }

class WinRtActivationTest : public WinRtCaptureTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(WinRtActivationTest, FactoriesAnswerTheirOwnInterfaces) {
  const ActivationCase row = GetParam();
  ComPtr<IUnknown> factory;
  EXPECT_EQ(Factory(row.className, *row.iid, &factory), CO_E_NOTINITIALIZED);
  ASSERT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
  EXPECT_EQ(Factory(row.className, *row.iid, &factory), row.expected);
  EXPECT_EQ(factory != nullptr, SUCCEEDED(row.expected));
  factory.Reset();
  RoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WinRtActivationTest,
    ::testing::Values(
        ActivationCase{"SessionStatics", kGraphicsCaptureSessionClass, &IID_IGraphicsCaptureSessionStatics, S_OK},
        ActivationCase{"ItemInterop", kGraphicsCaptureItemClass, &IID_IGraphicsCaptureItemInterop, S_OK},
        ActivationCase{"FramePoolStatics2", kDirect3D11CaptureFramePoolClass, &IID_IDirect3D11CaptureFramePoolStatics2,
                       S_OK},
        ActivationCase{"SessionAskedForThePoolsStatics", kGraphicsCaptureSessionClass,
                       &IID_IDirect3D11CaptureFramePoolStatics2, E_NOINTERFACE},
        ActivationCase{"UnknownClass", L"Windows.Graphics.Capture.Nothing", &IID_IInspectable, REGDB_E_CLASSNOTREG}),
    [](const ::testing::TestParamInfo<ActivationCase>& info) { return std::string(info.param.name); });

TEST_F(WinRtCaptureTest, EntryPointsAreExportsOfTheirModules) {
  const struct {
    const wchar_t* module;
    const char* name;
  } exports[] = {{L"combase.dll", "RoInitialize"},           {L"combase.dll", "RoUninitialize"},
                 {L"combase.dll", "RoGetActivationFactory"}, {L"combase.dll", "WindowsCreateString"},
                 {L"combase.dll", "WindowsDeleteString"},    {L"d3d11.dll", "CreateDirect3D11DeviceFromDXGIDevice"}};
  for (const auto& entry : exports) {
    EXPECT_NE(GetProcAddress(GetModuleHandleW(entry.module), entry.name), nullptr) << entry.name;
  }
  MachineDescription withoutInterop = CaptureMachine();
  ASSERT_TRUE(withoutInterop.RemoveExport(L"d3d11.dll", "CreateDirect3D11DeviceFromDXGIDevice"));
  ScopedMachine machine(withoutInterop);
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(L"d3d11.dll"), "CreateDirect3D11DeviceFromDXGIDevice"), nullptr);
}

// What the machine's Windows offers, by build and settings.
struct SystemCase {
  const char* name;
  std::uint32_t build;
  bool supported;
  bool cursorCaptureControl;
  const char* failingStep;  // null: capture starts
  HRESULT result;
  bool session2;
};
void PrintTo(const SystemCase& row, std::ostream* out) { *out << row.name; }

class WinRtSystemTest : public ::testing::TestWithParam<SystemCase> {};

TEST_P(WinRtSystemTest, TheOsBuildDecidesWhatCaptureOffers) {
  const SystemCase row = GetParam();
  MachineDescription description = CaptureMachine();
  description.osVersion.build = row.build;
  description.graphicsCapture.supported = row.supported;
  description.graphicsCapture.cursorCaptureControl = row.cursorCaptureControl;
  ScopedMachine machine(description);
  Capture capture;
  const Outcome outcome = Start(capture);
  EXPECT_EQ(outcome.result, row.result);
  EXPECT_STREQ(outcome.step, row.failingStep);
  if (capture.session) {
    ComPtr<IGraphicsCaptureSession2> cursor;
    EXPECT_EQ(
        capture.session->QueryInterface(IID_IGraphicsCaptureSession2, reinterpret_cast<void**>(cursor.GetAddressOf())),
        row.session2 ? S_OK : E_NOINTERFACE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WinRtSystemTest,
    ::testing::Values(SystemCase{"Build17763", 17763, true, true, "RoGetActivationFactory", REGDB_E_CLASSNOTREG, false},
                      // 1903: capture, but no cursor control yet.
                      SystemCase{"Build18362", 18362, true, true, nullptr, S_OK, false},
                      SystemCase{"Build19041", 19041, true, true, nullptr, S_OK, true},
                      SystemCase{"SessionsWithoutCursorControl", 22631, true, false, nullptr, S_OK, false},
                      SystemCase{"Unsupported", 22631, false, true, "IsSupported answered false", E_NOTIMPL, false}),
    [](const ::testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.name); });

std::uint32_t Borders() { return QuenlorEmulation::Machine().Monitors().Read(0).captureBorders; }

// A capturing session frames its monitor in a border. From build 20348 on
// IGraphicsCaptureSession3 switches it off, if the user allowed capture
// without it; otherwise the setting is kept and ignored.
TEST_F(WinRtCaptureTest, ASessionFramesItsMonitorUntilToldItNeedNot) {
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  EXPECT_EQ(Borders(), 1u);
  ComPtr<IGraphicsCaptureSession3> border;
  ASSERT_EQ(
      capture.session->QueryInterface(IID_IGraphicsCaptureSession3, reinterpret_cast<void**>(border.GetAddressOf())),
      S_OK);
  boolean required = 0;
  ASSERT_EQ(border->get_IsBorderRequired(&required), S_OK);
  EXPECT_EQ(required, 1);
  ASSERT_EQ(border->put_IsBorderRequired(0), S_OK);
  EXPECT_EQ(Borders(), 0u);
  ASSERT_EQ(border->put_IsBorderRequired(1), S_OK);
  EXPECT_EQ(Borders(), 1u);
  Close(capture.session.Get());
  EXPECT_EQ(Borders(), 0u);
  EXPECT_EQ(border->put_IsBorderRequired(0), RO_E_CLOSED);
}

TEST(WinRtCaptureBorderTest, WithoutConsentOrBeforeBuild20348TheBorderStays) {
  {
    MachineDescription description = CaptureMachine();
    description.graphicsCapture.borderlessAccess = false;
    ScopedMachine machine(description);
    Capture capture;
    ASSERT_EQ(Start(capture).result, S_OK);
    ComPtr<IGraphicsCaptureSession3> border;
    ASSERT_EQ(
        capture.session->QueryInterface(IID_IGraphicsCaptureSession3, reinterpret_cast<void**>(border.GetAddressOf())),
        S_OK);
    EXPECT_EQ(border->put_IsBorderRequired(0), S_OK);
    boolean required = 1;
    ASSERT_EQ(border->get_IsBorderRequired(&required), S_OK);
    EXPECT_EQ(required, 0);
    EXPECT_EQ(Borders(), 1u);
  }
  MachineDescription description = CaptureMachine();
  description.osVersion.build = 20347;
  ScopedMachine machine(description);
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  ComPtr<IGraphicsCaptureSession3> border;
  EXPECT_EQ(
      capture.session->QueryInterface(IID_IGraphicsCaptureSession3, reinterpret_cast<void**>(border.GetAddressOf())),
      E_NOINTERFACE);
  EXPECT_EQ(Borders(), 1u);
}

TEST_F(WinRtCaptureTest, FramesShowTheDesktopAndArriveByTheClock) {
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  SizeInt32 content{};
  ASSERT_EQ(Poll(capture, &content).result, S_OK);
  ASSERT_NE(capture.texture, nullptr);  // the picture at start
  EXPECT_EQ(content.Width, kWidth);
  EXPECT_EQ(content.Height, kHeight);
  EXPECT_EQ(QuenlorEmulation::Device::OwnerOf(capture.texture.Get()),
            QuenlorEmulation::Device::From(capture.device.Get()));
  EXPECT_EQ(DescOf(capture.texture.Get()).Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(ReadBack(capture.device.Get(), capture.texture.Get()), Picture(100));
  // The surface describes its buffer field by field (a wide, short one, so
  // that width and height cannot be confused with each other or the format).
  ComPtr<IDirect3DSurface> surface;
  ASSERT_EQ(capture.frame->get_Surface(surface.GetAddressOf()), S_OK);
  Direct3DSurfaceDescription description{};
  ASSERT_EQ(surface->get_Description(&description), S_OK);
  EXPECT_EQ(description.Width, kWidth);
  EXPECT_EQ(description.Height, kHeight);
  EXPECT_EQ(description.Format, DirectXPixelFormat_B8G8R8A8UIntNormalized);
  EXPECT_EQ(description.MultisampleDescription.Count, 1);
  EXPECT_EQ(description.MultisampleDescription.Quality, 0);
  TimeSpan time{};
  EXPECT_EQ(capture.frame->get_SystemRelativeTime(&time), S_OK);
  EXPECT_EQ(time.Duration, static_cast<INT64>(kStart) * 10000);

  // Nothing new: no frame, at once.
  ASSERT_EQ(Poll(capture).result, S_OK);
  EXPECT_EQ(capture.frame, nullptr);
  EXPECT_EQ(capture.texture, nullptr);
  machine_->Clock().Set(kStart + 9);
  ASSERT_EQ(Poll(capture).result, S_OK);
  EXPECT_EQ(capture.frame, nullptr);

  EXPECT_EQ(PictureAt(capture, 10), Picture(101));
}

TEST_F(WinRtCaptureTest, ThePointerIsComposedWhileTheCursorIsCaptured) {
  machine_->Monitors().ShowPointer(0, true, kStart);
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ASSERT_NE(capture.texture, nullptr);
  // The arrow at (20, 8): its black tip, a white body pixel below it.
  const auto at = [](const std::vector<std::uint8_t>& pixels, int x, int y) {
    return std::vector<std::uint8_t>(pixels.begin() + (y * kWidth + x) * 4, pixels.begin() + (y * kWidth + x) * 4 + 3);
  };
  std::vector<std::uint8_t> expected = Picture(100);
  const std::vector<std::uint8_t> black{0, 0, 0};
  const std::vector<std::uint8_t> white{255, 255, 255};
  std::vector<std::uint8_t> pixels = ReadBack(capture.device.Get(), capture.texture.Get());
  EXPECT_EQ(at(pixels, 20, 8), black);
  EXPECT_EQ(at(pixels, 21, 10), white);
  EXPECT_EQ(at(pixels, 19, 8), at(expected, 19, 8));  // left of the pointer: the desktop

  // A moved pointer is a frame of its own while the cursor is captured...
  machine_->Monitors().MovePointer(0, 30, 8, kStart);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ASSERT_NE(capture.texture, nullptr);
  EXPECT_EQ(at(ReadBack(capture.device.Get(), capture.texture.Get()), 30, 8), black);

  // ...and nothing at all once it is not.
  ComPtr<IGraphicsCaptureSession2> cursor;
  ASSERT_EQ(
      capture.session->QueryInterface(IID_IGraphicsCaptureSession2, reinterpret_cast<void**>(cursor.GetAddressOf())),
      S_OK);
  ASSERT_EQ(cursor->put_IsCursorCaptureEnabled(0), S_OK);
  machine_->Monitors().MovePointer(0, 40, 8, kStart);
  ASSERT_EQ(Poll(capture).result, S_OK);
  EXPECT_EQ(capture.frame, nullptr);
  EXPECT_EQ(PictureAt(capture, 10), Picture(101));
}

// While the application holds a frame, the compositor fills a free buffer
// at its next refresh (16 ms), not at every look: the looks of one drain
// would otherwise each compose the desktop again.
TEST_F(WinRtCaptureTest, WhileAFrameIsHeldTheNextArrivesAtTheNextRefresh) {
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ComPtr<IDirect3D11CaptureFrame> held = capture.frame;
  ASSERT_NE(held, nullptr);
  machine_->Clock().Set(kStart + 10);  // picture 101, within the refresh of the last arrival
  ASSERT_EQ(Poll(capture).result, S_OK);
  EXPECT_EQ(capture.frame, nullptr);
  EXPECT_EQ(PictureAt(capture, 16), Picture(101));

  // Nothing held: a look composes whatever changed, however soon.
  capture.frame.Reset();
  capture.texture.Reset();
  held.Reset();
  EXPECT_EQ(PictureAt(capture, 20), Picture(102));
}

TEST_F(WinRtCaptureTest, FramesAreDroppedWhileEveryBufferIsHeld) {
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ComPtr<IDirect3D11CaptureFrame> first = capture.frame;
  machine_->Clock().Set(kStart + 20);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ComPtr<IDirect3D11CaptureFrame> second = capture.frame;
  ASSERT_NE(second, nullptr);
  capture.frame.Reset();
  capture.texture.Reset();

  // Both buffers held: picture 104 has nowhere to go and is lost for good.
  machine_->Clock().Set(kStart + 40);
  ASSERT_EQ(Poll(capture).result, S_OK);
  EXPECT_EQ(capture.frame, nullptr);
  Close(first.Get());
  ASSERT_EQ(Poll(capture).result, S_OK);
  EXPECT_EQ(capture.frame, nullptr);

  // A closed frame answers nothing more; its buffer takes the next picture.
  SizeInt32 size{};
  EXPECT_EQ(first->get_ContentSize(&size), RO_E_CLOSED);
  EXPECT_EQ(PictureAt(capture, 60), Picture(106));

  // Releasing a frame without closing it gives its buffer back as well.
  second.Reset();
  ComPtr<IDirect3D11CaptureFrame> third = capture.frame;
  machine_->Clock().Set(kStart + 80);
  ASSERT_EQ(Poll(capture).result, S_OK);
  EXPECT_NE(capture.frame, nullptr);
}

class WinRtDeepPoolTest : public WinRtCaptureTest {
 protected:
  static MachineDescription DeepPools() {
    MachineDescription description = CaptureMachine();
    description.graphicsCapture.extraPoolBuffers = 8;
    return description;
  }
  WinRtDeepPoolTest() : WinRtCaptureTest(DeepPools()) {}
};

TEST_F(WinRtDeepPoolTest, ExtraBuffersLetMoreFramesWait) {
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  ASSERT_EQ(Poll(capture).result, S_OK);
  capture.frame.Reset();
  // Twelve pictures go by: ten arrivals find a buffer, two are dropped.
  // Each shows the desktop as the pool found it.
  machine_->Clock().Set(kStart + 120);
  std::vector<ComPtr<IDirect3D11CaptureFrame>> waiting;
  for (int arrival = 0; arrival < 10; ++arrival) {
    ASSERT_EQ(Poll(capture).result, S_OK);
    ASSERT_NE(capture.texture, nullptr) << "arrival " << arrival;
    EXPECT_EQ(ReadBack(capture.device.Get(), capture.texture.Get()), Picture(112)) << "arrival " << arrival;
    waiting.push_back(capture.frame);
  }
  ASSERT_EQ(Poll(capture).result, S_OK);
  EXPECT_EQ(capture.frame, nullptr);
}

TEST_F(WinRtCaptureTest, RecreateTurnsAnHdrMonitorsFramesIntoHalfFloats) {
  machine_->Monitors().SetHdr(0, true);
  machine_->Monitors().SetSdrWhiteNits(0, 200.0f);
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ASSERT_NE(capture.texture, nullptr);
  // A B8G8R8A8 pool gets the SDR picture of the HDR desktop.
  EXPECT_EQ(ReadBack(capture.device.Get(), capture.texture.Get()), Picture(100));
  ComPtr<ID3D11Texture2D> sdrTexture = capture.texture;
  ComPtr<IDirect3D11CaptureFrame> sdrFrame = capture.frame;

  ASSERT_EQ(capture.pool->Recreate(capture.runtimeDevice.Get(), DirectXPixelFormat_R16G16B16A16Float, 2,
                                   SizeInt32{kWidth, kHeight}),
            S_OK);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ASSERT_NE(capture.texture, nullptr);
  EXPECT_EQ(DescOf(capture.texture.Get()).Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  std::vector<std::uint8_t> expected(static_cast<std::size_t>(kWidth) * kHeight * 8);
  QuenlorEmulation::RenderDesktopScRgb(expected.data(), kWidth, kHeight, kWidth * 8, 100, 200.0f);
  const std::vector<std::uint8_t> pixels = ReadBack(capture.device.Get(), capture.texture.Get());
  EXPECT_EQ(pixels, expected);
  std::uint16_t highlight = 0;
  std::memcpy(&highlight, pixels.data(), 2);
  EXPECT_FLOAT_EQ(QuenlorEmulation::HalfToFloat(highlight), 12.5f);  // 1000 nits, above SDR white

  // The frame held across Recreate keeps its old buffer and picture.
  EXPECT_EQ(DescOf(sdrTexture.Get()).Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(ReadBack(capture.device.Get(), sdrTexture.Get()), Picture(100));

  // An SDR monitor in a float pool: its picture made linear, white at 1.0.
  machine_->Monitors().SetHdr(0, false);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ASSERT_NE(capture.texture, nullptr);
  const std::vector<std::uint8_t> linear = ReadBack(capture.device.Get(), capture.texture.Get());
  const std::vector<std::uint8_t> sdr = Picture(100);
  for (std::size_t pixel = 0; pixel < sdr.size() / 4; pixel += 97) {
    std::uint16_t red = 0;
    std::memcpy(&red, linear.data() + pixel * 8, 2);
    EXPECT_NEAR(QuenlorEmulation::HalfToFloat(red), QuenlorEmulation::SrgbToLinear(sdr[pixel * 4 + 2]), 1e-3f)
        << "pixel " << pixel;
  }
}

TEST_F(WinRtCaptureTest, AModeChangeResizesTheContentButNotTheBuffers) {
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  ASSERT_EQ(Poll(capture).result, S_OK);
  const struct {
    INT32 width;
    INT32 height;
  } modes[] = {{48, 24}, {80, 40}};
  for (const auto& mode : modes) {
    machine_->Monitors().ChangeMode(0, mode.width, mode.height);
    SizeInt32 itemSize{};
    ASSERT_EQ(capture.item->get_Size(&itemSize), S_OK);
    EXPECT_EQ(itemSize.Width, mode.width);
    EXPECT_EQ(itemSize.Height, mode.height);
    SizeInt32 content{};
    ASSERT_EQ(Poll(capture, &content).result, S_OK);
    ASSERT_NE(capture.texture, nullptr) << mode.width;
    EXPECT_EQ(content.Width, mode.width);
    EXPECT_EQ(content.Height, mode.height);
    EXPECT_EQ(DescOf(capture.texture.Get()).Width, static_cast<UINT>(kWidth));
    EXPECT_EQ(DescOf(capture.texture.Get()).Height, static_cast<UINT>(kHeight));
    // The desktop, drawn at the new mode, in the top-left corner, clipped to
    // the buffer; nothing beside it.
    const std::vector<std::uint8_t> pixels = ReadBack(capture.device.Get(), capture.texture.Get());
    const std::vector<std::uint8_t> picture = Picture(100, mode.width, mode.height);
    for (INT32 y = 0; y < kHeight; ++y) {
      for (INT32 x = 0; x < kWidth; ++x) {
        const std::uint8_t* got = pixels.data() + (y * kWidth + x) * 4;
        const bool inside = x < mode.width && y < mode.height;
        const std::uint8_t zero[4] = {0, 0, 0, 0};
        const std::uint8_t* want = inside ? picture.data() + (y * mode.width + x) * 4 : zero;
        ASSERT_EQ(std::memcmp(got, want, 4), 0) << mode.width << "x" << mode.height << " at " << x << "," << y;
      }
    }
  }
}

// A handler of GraphicsCaptureItem::Closed that notes each call; agile or not.
class ClosedHandler final : public ItemClosedHandler {
 public:
  explicit ClosedHandler(bool agile) : agile_(agile) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_ItemClosedHandler || (agile_ && iid == IID_IAgileObject)) {
      *object = static_cast<ItemClosedHandler*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // on the test's stack
  HRESULT STDMETHODCALLTYPE Invoke(IGraphicsCaptureItem* sender, IInspectable* args) override {
    ++calls;
    this->sender = sender;
    this->args = args;
    thread = std::this_thread::get_id();
    return S_OK;
  }

  std::atomic<int> calls{0};
  IGraphicsCaptureItem* sender = nullptr;
  IInspectable* args = reinterpret_cast<IInspectable*>(1);
  std::thread::id thread;

 private:
  const bool agile_;
  std::atomic<ULONG> references_{1};
};

// The system closes the monitor's items: each item raises Closed once, on a
// thread of its own, to the handlers registered then; its pool falls silent
// (it is not closed) however the desktop changes, and the item is closed.
TEST_F(WinRtCaptureTest, ClosingTheItemsRaisesClosedAndSilencesThePool) {
  // The handlers outlive the item that holds them.
  ClosedHandler handler(/*agile=*/true);
  ClosedHandler removed(/*agile=*/true);
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  EventRegistrationToken token{};
  EventRegistrationToken removedToken{};
  ASSERT_EQ(capture.item->add_Closed(&handler, &token), S_OK);
  ASSERT_EQ(capture.item->add_Closed(&removed, &removedToken), S_OK);
  EXPECT_NE(token.value, removedToken.value);
  ASSERT_EQ(capture.item->remove_Closed(removedToken), S_OK);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ASSERT_NE(capture.frame, nullptr);

  machine_->Monitors().CloseCaptureItems(0);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.sender, capture.item.Get());
  EXPECT_EQ(handler.args, nullptr);
  EXPECT_NE(handler.thread, std::this_thread::get_id());
  EXPECT_EQ(removed.calls, 0);
  machine_->Clock().Advance(100);  // ten new pictures
  for (int poll = 0; poll < 2; ++poll) {
    ASSERT_EQ(Poll(capture).result, S_OK);
    EXPECT_EQ(capture.frame, nullptr);
  }
  SizeInt32 size{};
  EXPECT_EQ(capture.item->get_Size(&size), RO_E_CLOSED);
  machine_->Monitors().CloseCaptureItems(0);  // closed already: no second event
  EXPECT_EQ(handler.calls, 1);
  ASSERT_EQ(capture.item->remove_Closed(token), S_OK);

  // A new item of the same monitor captures again.
  Capture again;
  ASSERT_EQ(Start(again).result, S_OK);
  ASSERT_EQ(Poll(again).result, S_OK);
  EXPECT_NE(again.frame, nullptr);
}

// The event comes on a system thread. A handler that is not agile is called
// in the apartment that registered it: from the multithreaded one at once,
// from a single-threaded one only through that thread's message loop, which
// nothing runs here, so it is never called.
TEST_F(WinRtCaptureTest, AHandlerThatIsNotAgileIsNotCalledInASingleThreadedApartment) {
  ClosedHandler agile(/*agile=*/true);
  ClosedHandler fromMultithreaded(/*agile=*/false);
  ClosedHandler fromSingleThreaded(/*agile=*/false);
  Capture capture;
  ASSERT_EQ(Start(capture).result, S_OK);
  EventRegistrationToken tokens[3]{};
  ASSERT_EQ(capture.item->add_Closed(&fromMultithreaded, &tokens[0]), S_OK);
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(capture.item->add_Closed(&fromSingleThreaded, &tokens[1]), S_OK);
    EXPECT_EQ(capture.item->add_Closed(&agile, &tokens[2]), S_OK);
    CoUninitialize();
  }).join();
  machine_->Monitors().CloseCaptureItems(0);
  EXPECT_EQ(fromMultithreaded.calls, 1);
  EXPECT_EQ(fromSingleThreaded.calls, 0);
  EXPECT_EQ(agile.calls, 1);
  for (const EventRegistrationToken& token : tokens) EXPECT_EQ(capture.item->remove_Closed(token), S_OK);
}

TEST_F(WinRtCaptureTest, ClosingThePoolOrLosingTheDeviceEndsCapture) {
  // Closing the pool ends it.
  {
    Capture capture;
    ASSERT_EQ(Start(capture).result, S_OK);
    Close(capture.pool.Get());
    Close(capture.pool.Get());  // twice: nothing more
    EXPECT_EQ(Poll(capture).result, RO_E_CLOSED);
  }
  // A removed device fails the poll as Direct3D does.
  {
    Capture capture;
    ASSERT_EQ(Start(capture).result, S_OK);
    QuenlorEmulation::RemoveDevice(capture.device.Get());
    EXPECT_EQ(Poll(capture).result, DXGI_ERROR_DEVICE_REMOVED);
  }
}

// Every method the backend calls fails when the fault plan says so, at that
// method and no other.
struct FaultCase {
  const char* call;
  const char* name;
  const char* step = nullptr;  // the step that fails, when not the call itself
};
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

class WinRtFaultTest : public WinRtCaptureTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WinRtFaultTest, AFaultLandsOnItsMethod) {
  constexpr HRESULT kFault = static_cast<HRESULT>(0x80AB0001u);
  machine_->Faults().Fail(GetParam().call, kFault);
  Capture capture;
  Outcome outcome = Start(capture);
  if (outcome.step == nullptr) outcome = Poll(capture);
  if (outcome.step == nullptr) {
    const HRESULT hr = capture.pool->Recreate(capture.runtimeDevice.Get(), DirectXPixelFormat_R16G16B16A16Float, 2,
                                              SizeInt32{kWidth, kHeight});
    if (FAILED(hr)) outcome = Outcome{hr, "IDirect3D11CaptureFramePool::Recreate"};
  }
  if (outcome.step == nullptr && capture.frame != nullptr) {
    ComPtr<IClosable> closable;
    capture.frame->QueryInterface(IID_IClosable, reinterpret_cast<void**>(closable.GetAddressOf()));
    const HRESULT hr = closable->Close();
    if (FAILED(hr)) outcome = Outcome{hr, "IClosable::Close"};
  }
  EXPECT_EQ(outcome.result, kFault);
  EXPECT_STREQ(outcome.step, GetParam().step != nullptr ? GetParam().step : GetParam().call);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WinRtFaultTest,
    ::testing::Values(FaultCase{"RoInitialize", "RoInitialize"},
                      FaultCase{"WindowsCreateString", "WindowsCreateString", "RoGetActivationFactory"},
                      FaultCase{"RoGetActivationFactory", "RoGetActivationFactory"},
                      FaultCase{"IGraphicsCaptureSessionStatics::IsSupported", "IsSupported"},
                      FaultCase{"IGraphicsCaptureItemInterop::CreateForMonitor", "CreateForMonitor"},
                      FaultCase{"IGraphicsCaptureItem::get_Size", "ItemSize"},
                      FaultCase{"CreateDirect3D11DeviceFromDXGIDevice", "CreateDirect3D11DeviceFromDXGIDevice"},
                      FaultCase{"IDirect3D11CaptureFramePoolStatics2::CreateFreeThreaded", "CreateFreeThreaded"},
                      FaultCase{"IDirect3D11CaptureFramePool::CreateCaptureSession", "CreateCaptureSession"},
                      FaultCase{"IGraphicsCaptureSession2::put_IsCursorCaptureEnabled", "EnableCursorCapture"},
                      FaultCase{"IGraphicsCaptureSession::StartCapture", "StartCapture"},
                      FaultCase{"IDirect3D11CaptureFramePool::TryGetNextFrame", "TryGetNextFrame"},
                      FaultCase{"IDirect3D11CaptureFrame::get_ContentSize", "ContentSize"},
                      FaultCase{"IDirect3D11CaptureFrame::get_Surface", "Surface"},
                      FaultCase{"IDirect3DDxgiInterfaceAccess::GetInterface", "GetInterface"},
                      FaultCase{"IDirect3D11CaptureFramePool::Recreate", "Recreate"},
                      FaultCase{"IClosable::Close", "Close"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
