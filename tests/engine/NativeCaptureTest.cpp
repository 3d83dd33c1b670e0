// The engine's own capture through the host's Encoder: when it runs, what it
// delivers (decoded against the monitor's picture), the static desktop's
// rhythm on the manual clock, and host bitmaps beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "convert/BgraToNv12.h"
#include "emulation/desktop/SyntheticDesktop.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "tests/engine/NativeCaptureHost.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/TextMatchers.h"

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0xC00D36B6);

std::vector<std::uint8_t> MonitorLuma(std::uint64_t frame) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kCaptureWidth) * kCaptureHeight * 4);
  QuenlorEmulation::RenderDesktopBgra(pixels.data(), kCaptureWidth, kCaptureHeight, kCaptureWidth * 4, frame);
  std::vector<std::uint8_t> nv12;
  EXPECT_EQ(QuenlorNative::ConvertBgraToNv12(pixels.data(), kCaptureWidth * 4, kCaptureWidth, kCaptureHeight, nv12),
            S_OK);
  nv12.resize(static_cast<std::size_t>(kCaptureWidth) * kCaptureHeight);
  return nv12;
}

struct CaptureOffCase {
  const char* name;
  std::function<MachineDescription()> machine;
  bool withMonitor;
  bool hardware;  // the encoder the stream gets
};

void PrintTo(const CaptureOffCase& testCase, std::ostream* out) { *out << testCase.name; }

class CaptureOffTest : public testing::TestWithParam<CaptureOffCase> {};

// Capture needs a monitor, a hardware encoder and GPU conversion on its
// device; without any one of them it stays off and the host supplies bitmaps.
TEST_P(CaptureOffTest, EveryCapturedFrameFailsAndBitmapsStillEncode) {
  ScopedMachine machine(GetParam().machine());
  CaptureHost host(*machine, GetParam().withMonitor);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.encoder.IsHardwareAccelerated(), GetParam().hardware);
  EXPECT_FALSE(host.encoder.IsNativeCaptureActive());
  EXPECT_FALSE(host.encoder.IsWindowsGraphicsCaptureActive());
  EXPECT_EQ(host.encoder.CaptureBackend(), L"legacy capture");
  EXPECT_EQ(host.Value(L"capture"), L"legacy");
  EXPECT_EQ(host.Value(L"duplicationApi"), L"none");
  EXPECT_EQ(host.Value(L"captureInit"), L"0x1");
  EXPECT_EQ(host.Value(L"duplicationInit"), L"0x1");
  const std::wstring captureFailure = MediaFoundationH264Encoder::FormatFailure(
      GetParam().withMonitor ? L"Capture frame" : L"Capture frame: no monitor was given to Setup", kNotInitialized, {});
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(host.Capture(), kNotInitialized);
    EXPECT_EQ(HostLastError(host.encoder), captureFailure);
  }
  EXPECT_EQ(host.Value(L"capturePolls"), L"0");
  EXPECT_EQ(host.Value(L"encodeCalls"), L"0");  // a refused capture is no encode call
  EXPECT_TRUE(host.collector.frames.empty());
  EXPECT_EQ(host.EncodeBitmap(0), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.collector.frames.size(), 1u);
}

MachineDescription WithoutVideoProcessor() {
  MachineDescription machine = CaptureMachine();
  machine.adapters.front().videoProcessor.available = false;
  return machine;
}

MachineDescription SoftwareOnlyWithMonitor() {
  MachineDescription machine = MachineDescription::SoftwareOnly();
  machine.adapters.front().outputs.front().desktopCoordinates = RECT{0, 0, kCaptureWidth, kCaptureHeight};
  return machine;
}

INSTANTIATE_TEST_SUITE_P(NativeCapture, CaptureOffTest,
                         testing::Values(CaptureOffCase{"NoMonitor", CaptureMachine, false, true},
                                         CaptureOffCase{"SoftwareEncoder", SoftwareOnlyWithMonitor, true, false},
                                         CaptureOffCase{"NoGpuConversion", WithoutVideoProcessor, true, true}),
                         [](const testing::TestParamInfo<CaptureOffCase>& info) { return info.param.name; });

TEST(NativeCaptureTest, DesktopDuplicationEncodesTheMonitorOnTheGpu) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_TRUE(host.encoder.IsNativeCaptureActive());
  EXPECT_FALSE(host.encoder.IsWindowsGraphicsCaptureActive());
  EXPECT_EQ(host.encoder.CaptureBackend(), L"Desktop Duplication");
  EXPECT_EQ(host.encoder.LastError(), L"");
  const std::wstring setUp = host.encoder.DiagnosticState();
  EXPECT_TRUE(Contains(setUp,
                       L", hdrSource=no, hdrToneMap=off, hdrCurve=none, sdrWhiteNits=80, hdrPeakNits=1000, "
                       L"captureFormat=87, duplicationApi=DuplicateOutput1, capture=desktop-duplication, "
                       L"captureSize=320x240, encodeSize=320x240, capturePolls=0, captureFrames=0, captureEmpty=0, "))
      << setUp;
  // Windows Graphics Capture was tried first; this Windows has none.
  EXPECT_TRUE(Contains(setUp, L", captureInit=0x0, wgcInit=0x8007047E, duplicationInit=0x0, captureLast=0x0, "))
      << setUp;
  EXPECT_EQ(HostFailures(host.encoder),
            L"nativeFailureEvents=1, nativeFailureKinds=1; [1] " +
                MediaFoundationH264Encoder::FormatFailure(
                    L"Windows Graphics Capture initialization / Check Windows Graphics Capture OS support",
                    HRESULT_FROM_WIN32(ERROR_OLD_WIN_VERSION), {}));

  machine->Trace().Start();
  constexpr int kFrames = 4;
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame > 0) machine->Monitors().ChangeDesktop(0, machine->Clock().NowMilliseconds());
    ASSERT_EQ(host.Capture(), 0) << frame << ": " << HostLastError(host.encoder);
    ASSERT_EQ(host.collector.frames.size(), static_cast<std::size_t>(frame + 1)) << frame;
  }
  EXPECT_EQ(host.collector.frames.front().type, Encoder::FrameType::IDR);
  EXPECT_EQ(
      machine->Trace().Values("IMFSample::SetSampleTime"),
      (std::vector<std::uint64_t>{0, kCaptureFrameDuration, 2 * kCaptureFrameDuration, 3 * kCaptureFrameDuration}));
  EXPECT_EQ(host.Value(L"capturePolls"), L"4");
  EXPECT_EQ(host.Value(L"captureFrames"), L"4");
  EXPECT_EQ(host.Value(L"gpuFrames"), L"4");
  EXPECT_EQ(host.Value(L"cpuFrames"), L"0");
  EXPECT_EQ(host.Value(L"encodeCalls"), L"4");

  // Each decoded picture is the desktop picture it was captured from, and
  // closer to it than to its neighbour.
  const auto pictures = DecodeH264(host.collector.Stream());
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
  for (int frame = 0; frame < kFrames; ++frame) {
    ASSERT_EQ(pictures[frame].width, kCaptureWidth);
    const double psnr = PlanePsnr(pictures[frame].planes[0], MonitorLuma(frame));
    EXPECT_GE(psnr, 36.0) << frame;
    EXPECT_GT(psnr, PlanePsnr(pictures[frame].planes[0], MonitorLuma(frame + 1))) << frame;
  }
}

TEST(NativeCaptureTest, TheCaptureIsScaledToTheEncodeSize) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(160, 120), 0) << host.encoder.LastError();
  ASSERT_TRUE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.Value(L"captureSize"), L"320x240");
  EXPECT_EQ(host.Value(L"encodeSize"), L"160x120");
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  const auto pictures = DecodeH264(host.collector.Stream());
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].width, 160);
  EXPECT_EQ(pictures[0].height, 120);
}

// An idle desktop costs one frame's time per call and no picture, except the
// one it shows again once a second (by the machine's clock).
TEST(NativeCaptureTest, AStaticDesktopStepsTheTimeLineAndIsSentAgainOncePerSecond) {
  ScopedMachine machine(CaptureMachine());
  machine->Clock().Set(50'000);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  machine->Trace().Start();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  for (int call = 0; call < 3; ++call) EXPECT_EQ(host.Capture(), 1) << call;
  machine->Clock().Advance(999);
  EXPECT_EQ(host.Capture(), 1);
  machine->Clock().Advance(1);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Capture(), 1);
  EXPECT_EQ(host.collector.frames.size(), 2u);
  // The frame sent again sits where the five calls before it left the time line.
  EXPECT_EQ(machine->Trace().Values("IMFSample::SetSampleTime"),
            (std::vector<std::uint64_t>{0, 5 * kCaptureFrameDuration}));
  EXPECT_EQ(host.Value(L"capturePolls"), L"7");
  EXPECT_EQ(host.Value(L"captureFrames"), L"2");
  EXPECT_EQ(host.Value(L"captureEmpty"), L"5");
  EXPECT_EQ(host.Value(L"captureLast"), L"0x1");
  EXPECT_EQ(host.encoder.LastError(), L"");
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 2u);
}

// A host that passes its monitor only to choose the adapter, and encodes
// bitmaps: they take the CPU path while the converter is set up for captured
// textures, and capture keeps working after them.
TEST(NativeCaptureTest, BitmapsBesideCaptureLeaveGpuConversionOn) {
  ScopedMachine machine(CaptureMachine());
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_TRUE(host.encoder.IsNativeCaptureActive());
  const std::wstring failuresAtSetup = HostFailures(host.encoder);
  for (int index = 0; index < 2; ++index) ASSERT_EQ(host.EncodeBitmap(index), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"conversion"), L"gpu");
  EXPECT_EQ(host.Value(L"cpuFrames"), L"2");
  EXPECT_EQ(host.Value(L"gpuFallbacks"), L"0");
  EXPECT_EQ(HostFailures(host.encoder), failuresAtSetup);  // nothing failed on the way
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  machine->Monitors().ChangeDesktop(0, machine->Clock().NowMilliseconds());
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.Value(L"gpuFrames"), L"2");
  EXPECT_TRUE(host.encoder.IsNativeCaptureActive());
  EXPECT_EQ(host.collector.frames.size(), 4u);
  EXPECT_EQ(DecodeH264(host.collector.Stream()).size(), 4u);
}

}  // namespace
