// Native capture on a Windows with Graphics Capture: it is the first choice,
// a failing start or poll moves capture to Desktop Duplication, and a monitor
// that changes resolution is captured again at its new size while the
// stream keeps its own.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "convert/BgraToNv12.h"
#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/machine/NamedMachines.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "tests/engine/NativeCaptureHost.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0xC00D36B6);
constexpr HRESULT kStreamChange = static_cast<HRESULT>(0xC00D6D61);  // MF_E_TRANSFORM_STREAM_CHANGE

// The capture machine on a current Windows 11, which has Graphics Capture.
MachineDescription GraphicsCaptureMachine() {
  MachineDescription machine = CaptureMachine();
  machine.osVersion = QuenlorEmulation::OsVersion{};
  return machine;
}

std::vector<std::uint8_t> MonitorLuma(std::uint64_t frame) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kCaptureWidth) * kCaptureHeight * 4);
  QuenlorEmulation::RenderDesktopBgra(pixels.data(), kCaptureWidth, kCaptureHeight, kCaptureWidth * 4, frame);
  std::vector<std::uint8_t> nv12;
  EXPECT_EQ(QuenlorNative::ConvertBgraToNv12(pixels.data(), kCaptureWidth * 4, kCaptureWidth, kCaptureHeight, nv12),
            S_OK);
  nv12.resize(static_cast<std::size_t>(kCaptureWidth) * kCaptureHeight);
  return nv12;
}

TEST(NativeCaptureGraphicsTest, GraphicsCaptureIsTheFirstChoice) {
  ScopedMachine machine(GraphicsCaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_TRUE(host.encoder.IsNativeCaptureActive());
  EXPECT_TRUE(host.encoder.IsWindowsGraphicsCaptureActive());
  EXPECT_EQ(host.encoder.CaptureBackend(), L"Windows Graphics Capture");
  const std::wstring setUp = host.encoder.DiagnosticState();
  EXPECT_TRUE(Contains(setUp,
                       L", hdrSource=no, hdrToneMap=off, hdrCurve=none, sdrWhiteNits=80, hdrPeakNits=1000, "
                       L"captureFormat=87, duplicationApi=none, capture=windows-graphics, captureSize=320x240, "
                       L"encodeSize=320x240, "))
      << setUp;
  EXPECT_TRUE(Contains(setUp, L", captureInit=0x0, wgcInit=0x0, duplicationInit=0x1, captureLast=0x0, ")) << setUp;
  EXPECT_EQ(HostFailures(host.encoder), L"");

  constexpr int kFrames = 3;
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame > 0) ChangeDesktop(*machine);
    ASSERT_EQ(host.Capture(), 0) << frame << ": " << HostLastError(host.encoder);
  }
  // Nothing new: no picture, until the cached frame is due again a second later.
  EXPECT_EQ(host.Capture(), 1);
  machine->Clock().Advance(1000);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"captureFrames"), L"4");
  EXPECT_EQ(host.Value(L"captureEmpty"), L"1");
  const auto pictures = DecodeH264(host.collector.Stream());
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames + 1));
  for (int frame = 0; frame < kFrames; ++frame) {
    const double psnr = PlanePsnr(pictures[frame].planes[0], MonitorLuma(frame));
    EXPECT_GE(psnr, 36.0) << frame;
    EXPECT_GT(psnr, PlanePsnr(pictures[frame].planes[0], MonitorLuma(frame + 1))) << frame;
  }
  EXPECT_GE(PlanePsnr(pictures[kFrames].planes[0], MonitorLuma(kFrames - 1)), 36.0);
}

// A host that drives the encoder from its UI thread, in a single-threaded
// apartment, captures through Graphics Capture as well.
TEST(NativeCaptureGraphicsTest, AHostOnASingleThreadedApartmentCapturesThroughGraphicsCapture) {
  ScopedMachine machine(GraphicsCaptureMachine());
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      CaptureHost host(*machine);
      ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
      EXPECT_EQ(host.encoder.CaptureBackend(), L"Windows Graphics Capture");
      EXPECT_EQ(host.Value(L"wgcInit"), L"0x0");
      ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
      ChangeDesktop(*machine);
      ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
      EXPECT_EQ(HostFailures(host.encoder), L"");
      EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 2u);
    }
    CoUninitialize();
  }).join();
}

struct StartFailure {
  const char* name;
  std::function<void(VirtualMachine&)> inject;
  const wchar_t* step;
  HRESULT result;
};

void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.name; }

class GraphicsCaptureStartFailureTest : public testing::TestWithParam<StartFailure> {};

// Graphics Capture that cannot start leaves its failure in wgcInit and the
// failure list; Desktop Duplication captures instead.
TEST_P(GraphicsCaptureStartFailureTest, DesktopDuplicationTakesOver) {
  ScopedMachine machine(GraphicsCaptureMachine());
  GetParam().inject(*machine);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  EXPECT_FALSE(host.encoder.IsWindowsGraphicsCaptureActive());
  EXPECT_EQ(host.encoder.CaptureBackend(), L"Desktop Duplication");
  EXPECT_EQ(host.encoder.LastError(), L"");
  const std::wstring expected = FailureText(
      (std::wstring(L"Windows Graphics Capture initialization / ") + GetParam().step).c_str(), GetParam().result);
  EXPECT_TRUE(Contains(HostFailures(host.encoder), expected)) << HostFailures(host.encoder);
  std::wostringstream wgcInit;
  wgcInit << L"0x" << std::uppercase << std::hex << static_cast<std::uint32_t>(GetParam().result);
  EXPECT_EQ(host.Value(L"wgcInit"), wgcInit.str());
  EXPECT_EQ(host.Value(L"captureInit"), L"0x0");
  EXPECT_EQ(host.Value(L"duplicationInit"), L"0x0");
  EXPECT_EQ(host.Value(L"capture"), L"desktop-duplication");
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 1u);
}

std::function<void(VirtualMachine&)> Fails(const char* call, HRESULT result) {
  return [call, result](VirtualMachine& machine) { machine.Faults().Fail(call, result); };
}

INSTANTIATE_TEST_SUITE_P(
    NativeCapture, GraphicsCaptureStartFailureTest,
    testing::Values(StartFailure{"ItemForMonitor",
                                 Fails("IGraphicsCaptureItemInterop::CreateForMonitor", E_ACCESSDENIED),
                                 L"Create GraphicsCaptureItem for monitor", E_ACCESSDENIED},
                    StartFailure{"WinRtDevice", Fails("CreateDirect3D11DeviceFromDXGIDevice", E_OUTOFMEMORY),
                                 L"Create WinRT Direct3D device from DXGI device", E_OUTOFMEMORY},
                    StartFailure{"FramePool",
                                 Fails("IDirect3D11CaptureFramePoolStatics2::CreateFreeThreaded", E_OUTOFMEMORY),
                                 L"Create free-threaded Direct3D11 capture frame pool", E_OUTOFMEMORY},
                    StartFailure{"Session", Fails("IGraphicsCaptureSession::StartCapture", E_ACCESSDENIED),
                                 L"Start GraphicsCaptureSession", E_ACCESSDENIED}),
    [](const testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

// The system closes the capture item (the monitor went away from Graphics
// Capture) and says so through the item's Closed event: the call returns
// nothing, and Desktop Duplication goes on.
TEST(NativeCaptureGraphicsTest, AFailingPollMovesCaptureToDesktopDuplication) {
  ScopedMachine machine(GraphicsCaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine->Monitors().CloseCaptureItems(0);
  EXPECT_EQ(host.Capture(), 1);
  EXPECT_EQ(
      HostLastError(host.encoder),
      FailureText(L"Windows Graphics Capture frame polling / Validate GraphicsCaptureItem still open", RO_E_CLOSED));
  EXPECT_FALSE(host.encoder.IsWindowsGraphicsCaptureActive());
  EXPECT_EQ(host.encoder.CaptureBackend(), L"Desktop Duplication");
  EXPECT_EQ(host.Value(L"captureInit"), L"0x0");
  EXPECT_EQ(host.Value(L"duplicationInit"), L"0x0");
  EXPECT_EQ(host.Value(L"wgcInit"), L"0x0");  // the start that worked, before the poll failed
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.collector.frames.size(), 2u);
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 2u);
}

TEST(NativeCaptureGraphicsTest, WhenDuplicationCannotTakeOverCaptureStopsAndBitmapsGoBackToTheGpu) {
  ScopedMachine machine(GraphicsCaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine->Monitors().CloseCaptureItems(0);
  machine->Faults().Fail("IDXGIOutput5::DuplicateOutput1", E_ACCESSDENIED);
  machine->Faults().Fail("IDXGIOutput1::DuplicateOutput", E_ACCESSDENIED);
  EXPECT_EQ(host.Capture(), RO_E_CLOSED);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Capture native GPU frame", RO_E_CLOSED));
  EXPECT_TRUE(
      Contains(HostFailures(host.encoder),
               FailureText(L"Desktop Duplication initialization / Create IDXGIOutputDuplication", E_ACCESSDENIED)));
  EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.Value(L"captureLast"), L"0x80000013");
  EXPECT_EQ(host.Capture(), kNotInitialized);
  ASSERT_EQ(host.EncodeBitmap(0), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
  EXPECT_EQ(host.Value(L"gpuFrames"), L"2");
}

// The monitor's new resolution: a change of the width alone, of the height
// alone, or of both must each be seen.
struct NewMode {
  const char* name;
  int width;
  int height;
};

void PrintTo(const NewMode& mode, std::ostream* out) { *out << mode.name; }

class ResolutionChangeTest : public testing::TestWithParam<NewMode> {};

// The monitor changes resolution: the frame of the new size is not encoded;
// capture starts again at that size, and the stream keeps its own, the
// video processor scaling the new capture to it.
TEST_P(ResolutionChangeTest, CaptureIsRebuiltAtTheNewSize) {
  const NewMode& mode = GetParam();
  ScopedMachine machine(GraphicsCaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine->Monitors().ChangeMode(0, mode.width, mode.height);
  const std::wstring newSize = std::to_wstring(mode.width) + L"x" + std::to_wstring(mode.height);
  EXPECT_EQ(host.Capture(), 1);
  EXPECT_TRUE(Contains(HostFailures(host.encoder),
                       MediaFoundationH264Encoder::FormatFailure(
                           L"Validate native capture frame size", kStreamChange,
                           L"backend=Windows Graphics Capture, actual=" + newSize + L", expected=320x240")))
      << HostFailures(host.encoder);
  EXPECT_EQ(host.encoder.LastError(), L"");  // a size change is no failure of the call
  EXPECT_TRUE(host.encoder.IsWindowsGraphicsCaptureActive());
  EXPECT_EQ(host.Value(L"captureSize"), newSize);
  EXPECT_EQ(host.Value(L"encodeSize"), L"320x240");
  EXPECT_EQ(host.Value(L"captureLast"), L"0xC00D6D61");
  EXPECT_EQ(host.collector.frames.size(), 1u);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  const auto pictures = DecodeH264(host.collector.Stream());
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[1].width, kCaptureWidth);
  EXPECT_EQ(pictures[1].height, kCaptureHeight);
}

INSTANTIATE_TEST_SUITE_P(NativeCaptureGraphics, ResolutionChangeTest,
                         testing::Values(NewMode{"WidthOnly", 160, kCaptureHeight},
                                         NewMode{"HeightOnly", kCaptureWidth, 120}, NewMode{"Both", 160, 120}),
                         [](const testing::TestParamInfo<NewMode>& info) { return std::string(info.param.name); });

TEST(NativeCaptureGraphicsTest, ASizeChangeThatCannotBeCapturedStopsCapture) {
  ScopedMachine machine(GraphicsCaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine->Monitors().ChangeMode(0, 160, 120);
  machine->Faults().Fail("IGraphicsCaptureItemInterop::CreateForMonitor", E_ACCESSDENIED);
  machine->Faults().Fail("IDXGIOutput5::DuplicateOutput1", E_ACCESSDENIED);
  machine->Faults().Fail("IDXGIOutput1::DuplicateOutput", E_ACCESSDENIED);
  EXPECT_EQ(host.Capture(), kStreamChange);
  EXPECT_EQ(HostLastError(host.encoder), FailureText(L"Handle capture size change", kStreamChange));
  EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.Value(L"captureLast"), L"0xC00D6D61");
  ASSERT_EQ(host.EncodeBitmap(0), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
}

// The failing-gpu machine with a small monitor: its GPU's encoder dies on
// the eleventh input and takes the device with it. A captured sample refused so
// is the encoder's end: the spare GPU's encoder takes over with one new key
// frame, and capture comes back on that encoder's device.
TEST(NativeCaptureGraphicsTest, ACapturedSampleRefusedAsTheGpuDiesMovesCaptureToTheSpareGpu) {
  MachineDescription description = *QuenlorEmulation::FindNamedMachine("failing-gpu");
  QuenlorEmulation::MonitorDescription& monitor = description.adapters.front().outputs.front();
  monitor.desktopCoordinates = RECT{0, 0, kCaptureWidth, kCaptureHeight};
  monitor.desktopFramePeriodMs = 0;
  monitor.pointerVisible = false;
  for (EncoderDescription& encoder : description.encoders) encoder.behaviour.encodesOnWorkerThread = false;
  ScopedMachine machine(description);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  constexpr int kPolls = 20;
  std::vector<std::int32_t> results;
  for (int poll = 0; poll < kPolls; ++poll) {
    results.push_back(host.Capture());
    ChangeDesktop(*machine);
  }
  // Only the frame that met the dying encoder is lost.
  std::vector<std::int32_t> expected(kPolls, 0);
  expected[10] = 1;
  EXPECT_EQ(results, expected) << HostLastError(host.encoder);
  EXPECT_TRUE(StartsWith(HostLastError(host.encoder),
                         FailureText(L"Hardware H.264 encoder failed", DXGI_ERROR_DEVICE_REMOVED)));
  EXPECT_EQ(host.encoder.EncoderName(), L"Quenlor Virtual Spare H.264 Encoder MFT [Quenlor Virtual Spare GPU]");
  EXPECT_TRUE(host.encoder.IsWindowsGraphicsCaptureActive());
  EXPECT_EQ(host.Value(L"adapter"), L"Quenlor Virtual Spare GPU");
  EXPECT_EQ(host.Value(L"deviceRemovedReason"), L"0x0");
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
  std::vector<std::size_t> keyFrames;
  for (std::size_t index = 0; index < host.collector.frames.size(); ++index) {
    if (host.collector.frames[index].type == Quenlor::Encoder::FrameType::IDR) keyFrames.push_back(index);
  }
  // The dead encoder gave out ten pictures: the spare's first is the one new key frame.
  EXPECT_EQ(keyFrames, (std::vector<std::size_t>{0, 10}));
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), host.collector.frames.size());
}

}  // namespace
