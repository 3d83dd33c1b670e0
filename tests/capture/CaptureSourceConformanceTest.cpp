// What every capture backend promises the engine through CaptureSource, run
// over Desktop Duplication and Windows Graphics Capture alike: the desktop
// with its pointer, nothing new as S_FALSE, an idle desktop given again once
// a second, a reset that ends the session, and a mode change never passed
// off as a picture of the old size. What the backends do differently has
// its tests beside each of them.
#include "capture/CaptureSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "capture/DesktopDuplicationCapture.h"
#include "capture/WindowsGraphicsCapture.h"
#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/machine/MonitorStates.h"
#include "tests/capture/CapturePoll.h"
#include "tests/capture/PointerPicture.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::AdapterDescription;
using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::MonitorDescription;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::CaptureSource;
using QuenlorNative::ComPtr;
using QuenlorNative::DesktopDuplicationCapture;
using QuenlorNative::WindowsGraphicsCapture;
using namespace QuenlorTest;

constexpr UINT kWidth = 320;
constexpr UINT kHeight = 180;
constexpr std::uint64_t kStart = 100'000;
constexpr POINT kPointer{40, 30};

MachineDescription StillMonitorMachine() {
  AdapterDescription gpu = TestGpu();
  MonitorDescription& monitor = gpu.outputs[0];
  monitor.desktopCoordinates = RECT{0, 0, static_cast<LONG>(kWidth), static_cast<LONG>(kHeight)};
  monitor.desktopFramePeriodMs = 0;  // still until the test changes it
  monitor.pointer = kPointer;
  return MachineWithGpus({gpu});
}

// Desktop picture `frame`, and the arrow pointer on top at `pointer` when
// it shows (its pixels are opaque or clear).
std::vector<std::uint8_t> Desktop(std::uint64_t frame, const POINT* pointer) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  QuenlorEmulation::RenderDesktopBgra(pixels.data(), kWidth, kHeight, kWidth * 4, frame);
  if (pointer == nullptr) return pixels;
  return WithPointer(std::move(pixels), kWidth, kHeight, QuenlorEmulation::ArrowPointer(), pointer->x, pointer->y);
}

// Each test makes both backends and runs on the one its case names.
struct Backends {
  DesktopDuplicationCapture duplication;
  WindowsGraphicsCapture graphics;
};

struct BackendCase {
  const char* name;
  CaptureSource& (*pick)(Backends&);
};

void PrintTo(const BackendCase& backend, std::ostream* out) { *out << backend.name; }

class CaptureSourceConformance : public testing::TestWithParam<BackendCase> {
 protected:
  CaptureSourceConformance()
      : machine_(StillMonitorMachine()), device_(CreateVideoDevice()), source_(GetParam().pick(backends_)) {
    machine_->Clock().Set(kStart);
  }
  HMONITOR Monitor() { return machine_->MonitorHandle(0, 0); }
  void Advance(std::uint64_t ms) { machine_->Clock().Advance(ms); }
  std::uint64_t Now() { return machine_->Clock().NowMilliseconds(); }
  // One poll whose frame, if any, is read and given back at once.
  struct Frame {
    HRESULT result;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> pixels;
  };
  Frame Poll() {
    const CapturePoll poll = PollOnce(source_);
    Frame frame{poll.result, poll.width, poll.height, {}};
    if (poll.texture != nullptr) frame.pixels = ReadBack(device_.Get(), poll.texture.Get());
    source_.ReleaseFrame();
    return frame;
  }

  ScopedMachine machine_;
  ComPtr<ID3D11Device> device_;
  Backends backends_;
  CaptureSource& source_;
};

TEST_P(CaptureSourceConformance, DeliversTheDesktopWithItsPointerThenNothingNew) {
  ASSERT_EQ(source_.Initialize(device_.Get(), Monitor()), S_OK);
  EXPECT_TRUE(source_.IsActive());
  EXPECT_EQ(source_.Width(), kWidth);
  EXPECT_EQ(source_.Height(), kHeight);
  EXPECT_FALSE(source_.IsHdr());
  EXPECT_FALSE(source_.IsHdrToneMapped());
  EXPECT_EQ(source_.SourceFormat(), DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(source_.LastError().Operation(), nullptr);

  const Frame first = Poll();
  ASSERT_EQ(first.result, S_OK);
  EXPECT_EQ(first.width, kWidth);
  EXPECT_EQ(first.height, kHeight);
  EXPECT_EQ(first.pixels, Desktop(0, &kPointer));
  EXPECT_FALSE(source_.LastFrameRedelivered());

  const Frame idle = Poll();
  EXPECT_EQ(idle.result, S_FALSE);
  EXPECT_EQ(idle.width, 0u);
  EXPECT_EQ(idle.height, 0u);
  EXPECT_TRUE(idle.pixels.empty());

  machine_->Monitors().ChangeDesktop(0, Now());
  const Frame changed = Poll();
  ASSERT_EQ(changed.result, S_OK);
  EXPECT_EQ(changed.pixels, Desktop(1, &kPointer));
  EXPECT_EQ(source_.LastError().Operation(), nullptr);
}

TEST_P(CaptureSourceConformance, ThePointerIsDrawnWhereItIsAndNotWhenHidden) {
  ASSERT_EQ(source_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(Poll().result, S_OK);
  constexpr POINT kMoved{200, 100};
  machine_->Monitors().MovePointer(0, kMoved.x, kMoved.y, Now());
  machine_->Monitors().ChangeDesktop(0, Now());
  const Frame moved = Poll();
  ASSERT_EQ(moved.result, S_OK);
  EXPECT_EQ(moved.pixels, Desktop(1, &kMoved));

  machine_->Monitors().ShowPointer(0, false, Now());
  machine_->Monitors().ChangeDesktop(0, Now());
  const Frame hidden = Poll();
  ASSERT_EQ(hidden.result, S_OK);
  EXPECT_EQ(hidden.pixels, Desktop(2, nullptr));
}

TEST_P(CaptureSourceConformance, AnIdleDesktopIsGivenAgainOnceASecond) {
  ASSERT_EQ(source_.Initialize(device_.Get(), Monitor()), S_OK);
  const Frame first = Poll();
  ASSERT_EQ(first.result, S_OK);
  Advance(999);
  EXPECT_EQ(Poll().result, S_FALSE);
  Advance(1);
  const Frame again = Poll();
  ASSERT_EQ(again.result, S_OK);
  EXPECT_EQ(again.width, kWidth);
  EXPECT_EQ(again.height, kHeight);
  EXPECT_EQ(again.pixels, first.pixels);
  EXPECT_TRUE(source_.LastFrameRedelivered());
  EXPECT_EQ(Poll().result, S_FALSE);
  Advance(999);
  EXPECT_EQ(Poll().result, S_FALSE);
  Advance(1);
  EXPECT_EQ(Poll().result, S_OK);
  EXPECT_TRUE(source_.LastFrameRedelivered());

  // A change is a new picture, and the second starts again from it.
  machine_->Monitors().ChangeDesktop(0, Now());
  Advance(600);
  const Frame changed = Poll();
  ASSERT_EQ(changed.result, S_OK);
  EXPECT_FALSE(source_.LastFrameRedelivered());
  EXPECT_EQ(changed.pixels, Desktop(1, &kPointer));
  Advance(999);
  EXPECT_EQ(Poll().result, S_FALSE);
}

TEST_P(CaptureSourceConformance, ResetEndsTheSessionAndANewOneStarts) {
  ASSERT_EQ(source_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(Poll().result, S_OK);
  source_.Reset();
  EXPECT_FALSE(source_.IsActive());
  EXPECT_EQ(source_.Width(), 0u);
  EXPECT_EQ(source_.Height(), 0u);
  EXPECT_EQ(Poll().result, MF_E_NOT_INITIALIZED);
  // A new session starts over: its first poll is the desktop as it is.
  ASSERT_EQ(source_.Initialize(device_.Get(), Monitor()), S_OK);
  const Frame first = Poll();
  ASSERT_EQ(first.result, S_OK);
  EXPECT_EQ(first.pixels, Desktop(0, &kPointer));
}

// A mode change to 256 x 144: no poll passes a picture off as the old size,
// and a session started afterwards has the new one.
TEST_P(CaptureSourceConformance, AfterAModeChangeNoPictureHasTheOldSize) {
  constexpr UINT kNewWidth = 256;
  constexpr UINT kNewHeight = 144;
  ASSERT_EQ(source_.Initialize(device_.Get(), Monitor()), S_OK);
  ASSERT_EQ(Poll().result, S_OK);
  machine_->Monitors().ChangeMode(0, kNewWidth, kNewHeight);
  const Frame changed = Poll();
  if (SUCCEEDED(changed.result)) {
    EXPECT_EQ(changed.width, kNewWidth);
    EXPECT_EQ(changed.height, kNewHeight);
  }

  source_.Reset();
  ASSERT_EQ(source_.Initialize(device_.Get(), Monitor()), S_OK);
  EXPECT_EQ(source_.Width(), kNewWidth);
  EXPECT_EQ(source_.Height(), kNewHeight);
  const Frame rebuilt = Poll();
  ASSERT_EQ(rebuilt.result, S_OK);
  EXPECT_EQ(rebuilt.width, kNewWidth);
  EXPECT_EQ(rebuilt.height, kNewHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, CaptureSourceConformance,
    testing::Values(BackendCase{"DesktopDuplication", [](Backends& b) -> CaptureSource& { return b.duplication; }},
                    BackendCase{"WindowsGraphicsCapture", [](Backends& b) -> CaptureSource& { return b.graphics; }}),
    [](const testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

}  // namespace
