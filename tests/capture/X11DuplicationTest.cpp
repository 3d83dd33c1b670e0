// Desktop Duplication of a monitor that shows a real X screen: each test
// starts its own Xvfb, draws on it with plain Xlib from a connection of its
// own, and captures it through the system's DesktopDuplicationCapture. The
// pixels come from MIT-SHM, "did anything change" from XDamage and the
// pointer from XFixes; the cursor is painted by the capture through
// GetCursorInfo and DrawIconEx, as on Windows.
#include "capture/DesktopDuplicationCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/desktop/MonitorDesktop.h"
#include "tests/capture/CapturePoll.h"
#include "tests/emulation/D3D11Devices.h"
#include "tests/support/X11Machine.h"
#include "tests/support/XPainter.h"
#include "tests/support/XvfbServer.h"

namespace {

using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using QuenlorNative::DesktopDuplicationCapture;
using namespace QuenlorTest;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct Rectangle {
  std::uint32_t rgb;
  int x, y, width, height;
};

class X11DuplicationTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Installed()) {
      GTEST_SKIP() << "Xvfb is not installed (the xvfb package; ./build.sh deps installs it): "
                      "duplication of an X screen is untested";
    }
    std::string whyNot;
    machine_ = MachineShowingXvfb(server_, painter_, kWidth, kHeight, MachineWithGpus({TestGpu()}), whyNot);
    ASSERT_NE(machine_, nullptr) << whyNot;
    (*machine_)->Clock().Set(50'000);
    device_ = CreateVideoDevice();
  }

  void TearDown() override {
    capture_.Reset();
    device_.Reset();
    machine_.reset();
  }

  HMONITOR Monitor() { return (*machine_)->MonitorHandle(0, 0); }
  std::vector<std::uint8_t> Pixels(const CapturePoll& poll) { return ReadBack(device_.Get(), poll.texture.Get()); }

  void Fill(const Rectangle& r) { painter_.Fill(r.rgb, r.x, r.y, r.width, r.height); }

  // Gives the root window an 8x4 pointer: the left half red, the right half
  // blue, the last row transparent, the hotspot at (5, 2). With `visible`
  // false, a pointer of no visible pixels, as applications hide it.
  void DefinePointer(bool visible) {
    const std::vector<char> source{0x0f, 0x0f, 0x0f, 0x0f};
    const std::vector<char> mask{static_cast<char>(0xff), static_cast<char>(0xff), static_cast<char>(0xff), 0x00};
    const std::vector<char> nothing(4, 0);
    painter_.SetPointer({visible ? source : nothing, visible ? mask : nothing, 8, 4, 0xff0000, 0x0000ff, 5, 2});
  }

  void MovePointer(int x, int y) { painter_.MovePointer(x, y); }

  XvfbServer server_;  // stopped last, after every connection to it closed
  XPainter painter_;
  std::unique_ptr<ScopedMachine> machine_;
  ComPtr<ID3D11Device> device_;
  DesktopDuplicationCapture capture_;
};

TEST_F(X11DuplicationTest, FramesAreTheScreensPixelsAndOnlyADrawingMakesANewOne) {
  DefinePointer(/*visible=*/false);
  // Distinct channels show a swapped byte order; the corners an offset or a wrong stride.
  std::vector<Rectangle> picture = {
      {0x204060, 0, 0, kWidth, kHeight},
      {0xff0000, 0, 0, 7, 5},
      {0x00ff00, 40, 30, 61, 17},
      {0x0000ff, kWidth - 9, kHeight - 3, 9, 3},
  };
  for (const Rectangle& r : picture) Fill(r);

  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK) << capture_.LastError().Operation();
  EXPECT_EQ(capture_.Width(), static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(capture_.Height(), static_cast<std::uint32_t>(kHeight));
  const auto expect = [&](const std::vector<std::uint8_t>& pixels) {
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        std::uint32_t expected = 0;
        for (const Rectangle& r : picture) {
          if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) expected = r.rgb;
        }
        if (RgbAt(pixels, kWidth, x, y) != expected && ++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << RgbAt(pixels, kWidth, x, y)
                        << ", expected 0x" << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  };

  const CapturePoll first = PollOnce(capture_);
  ASSERT_EQ(first.result, S_OK) << capture_.LastError().Operation();
  EXPECT_EQ(first.width, static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(first.height, static_cast<std::uint32_t>(kHeight));
  expect(Pixels(first));

  // A still screen: XDamage reports nothing, so the duplication times out
  // and the capture has nothing new, poll after poll.
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(PollOnce(capture_).result, S_FALSE) << "poll " << poll;

  // One small drawing is a change, seen on the next poll.
  picture.push_back({0xabcdef, 200, 100, 3, 2});
  Fill(picture.back());
  const CapturePoll changed = PollOnce(capture_);
  ASSERT_EQ(changed.result, S_OK) << capture_.LastError().Operation();
  expect(Pixels(changed));
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE) << "the change was taken";

  // Drawing again after a capture is a change as well (the server reports
  // damage once until it is cleared).
  picture.push_back({0x112233, 10, 200, 4, 4});
  Fill(picture.back());
  const CapturePoll again = PollOnce(capture_);
  ASSERT_EQ(again.result, S_OK);
  expect(Pixels(again));
  EXPECT_EQ(capture_.LastError().Operation(), nullptr);
}

TEST_F(X11DuplicationTest, TheDuplicationItselfTimesOutOnAStillScreen) {
  ComPtr<IDXGIOutput> output;
  ASSERT_EQ(AdapterAt(0)->EnumOutputs(0, output.GetAddressOf()), S_OK);
  ComPtr<IDXGIOutput1> output1;
  ASSERT_EQ(output->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(output1.GetAddressOf())), S_OK);
  ComPtr<IDXGIOutputDuplication> duplication;
  ASSERT_EQ(output1->DuplicateOutput(device_.Get(), duplication.GetAddressOf()), S_OK);
  DXGI_OUTDUPL_DESC desc{};
  duplication->GetDesc(&desc);
  EXPECT_EQ(desc.ModeDesc.Width, static_cast<UINT>(kWidth));
  EXPECT_EQ(desc.ModeDesc.Height, static_cast<UINT>(kHeight));

  DXGI_OUTDUPL_FRAME_INFO info{};
  ComPtr<IDXGIResource> resource;
  ASSERT_EQ(duplication->AcquireNextFrame(0, &info, resource.GetAddressOf()), S_OK);
  EXPECT_EQ(info.AccumulatedFrames, 1u);
  ASSERT_EQ(duplication->ReleaseFrame(), S_OK);
  resource.Reset();
  EXPECT_EQ(duplication->AcquireNextFrame(0, &info, resource.GetAddressOf()), DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_EQ(resource, nullptr);

  Fill({0x00ffff, 1, 1, 1, 1});
  info = DXGI_OUTDUPL_FRAME_INFO{};
  ASSERT_EQ(duplication->AcquireNextFrame(0, &info, resource.GetAddressOf()), S_OK);
  EXPECT_EQ(info.AccumulatedFrames, 1u);
  EXPECT_NE(info.LastPresentTime.QuadPart, 0);
  EXPECT_EQ(info.LastMouseUpdateTime.QuadPart, 0) << "the pointer did not move";
  ASSERT_EQ(duplication->ReleaseFrame(), S_OK);
}

TEST_F(X11DuplicationTest, TheCursorIsTheServersPointerPaintedWithItsShapeAtItsHotspot) {
  Fill({0x404040, 0, 0, kWidth, kHeight});
  DefinePointer(/*visible=*/true);
  MovePointer(100, 60);
  ASSERT_EQ(capture_.Initialize(device_.Get(), Monitor()), S_OK) << capture_.LastError().Operation();

  // The shape's top-left corner is the hotspot's position less the hotspot.
  const auto expectPointerAt = [&](const std::vector<std::uint8_t>& pixels, int hotX, int hotY) {
    const int left = hotX - 5;
    const int top = hotY - 2;
    for (int y = -1; y <= 4; ++y) {
      for (int x = -1; x <= 8; ++x) {
        const bool drawn = x >= 0 && x < 8 && y >= 0 && y < 3;
        const std::uint32_t expected = !drawn ? 0x404040 : x < 4 ? 0xff0000 : 0x0000ff;
        EXPECT_EQ(RgbAt(pixels, kWidth, left + x, top + y), expected) << "shape pixel (" << x << ", " << y << ")";
      }
    }
  };
  const CapturePoll first = PollOnce(capture_);
  ASSERT_EQ(first.result, S_OK) << capture_.LastError().Operation();
  std::vector<std::uint8_t> pixels = Pixels(first);
  expectPointerAt(pixels, 100, 60);

  CURSORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(info.flags, static_cast<DWORD>(CURSOR_SHOWING));
  EXPECT_EQ(info.ptScreenPos.x, 100) << "the position is the hotspot's, as on Windows";
  EXPECT_EQ(info.ptScreenPos.y, 60);

  // Moving the pointer alone is a new frame: the pointer in its new place,
  // the screen clean where it was.
  EXPECT_EQ(PollOnce(capture_).result, S_FALSE);
  MovePointer(250, 180);
  const CapturePoll moved = PollOnce(capture_);
  ASSERT_EQ(moved.result, S_OK) << capture_.LastError().Operation();
  pixels = Pixels(moved);
  expectPointerAt(pixels, 250, 180);
  for (int x = 94; x < 104; ++x) EXPECT_EQ(RgbAt(pixels, kWidth, x, 59), 0x404040u) << "x " << x;

  // A pointer without visible pixels leaves the picture as the screen is.
  DefinePointer(/*visible=*/false);
  const CapturePoll hidden = PollOnce(capture_);
  ASSERT_EQ(hidden.result, S_OK);
  pixels = Pixels(hidden);
  for (int y = 170; y < 190; ++y) {
    for (int x = 240; x < 260; ++x) ASSERT_EQ(RgbAt(pixels, kWidth, x, y), 0x404040u) << "(" << x << ", " << y << ")";
  }
}

// A monitor made HDR shows the X screen composed in scRGB: each sRGB code
// linearised, SDR white at 1.0, red first.
TEST_F(X11DuplicationTest, AnHdrMonitorGivesTheScreenAsScRgbToDuplicateOutput1) {
  machine_.reset();
  MachineDescription description = MachineWithGpus({TestGpu()});
  std::string whyNot;
  ASSERT_TRUE(QuenlorEmulation::ShowX11ScreenOnEveryMonitor(description, server_.DisplayName(), whyNot)) << whyNot;
  description.adapters[0].outputs[0].hdr = true;
  machine_ = std::make_unique<ScopedMachine>(std::move(description));
  device_ = CreateVideoDevice();
  DefinePointer(/*visible=*/false);
  Fill({0xff8000, 0, 0, kWidth, kHeight});
  Fill({0x00ff40, 8, 4, 2, 2});

  ComPtr<IDXGIOutput> output;
  ASSERT_EQ(AdapterAt(0)->EnumOutputs(0, output.GetAddressOf()), S_OK);
  ComPtr<IDXGIOutput5> output5;
  ASSERT_EQ(output->QueryInterface(IID_IDXGIOutput5, reinterpret_cast<void**>(output5.GetAddressOf())), S_OK);
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_B8G8R8A8_UNORM};
  ComPtr<IDXGIOutputDuplication> duplication;
  ASSERT_EQ(output5->DuplicateOutput1(device_.Get(), 0, 2, formats, duplication.GetAddressOf()), S_OK);
  DXGI_OUTDUPL_FRAME_INFO info{};
  ComPtr<IDXGIResource> resource;
  ASSERT_EQ(duplication->AcquireNextFrame(0, &info, resource.GetAddressOf()), S_OK);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(texture.GetAddressOf())), S_OK);
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  ASSERT_EQ(desc.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  const std::vector<std::uint8_t> pixels = ReadBack(device_.Get(), texture.Get());
  const auto half = [&](int x, int y, int channel) {
    std::uint16_t bits = 0;
    std::memcpy(&bits, &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 8 + channel * 2], 2);
    return bits;
  };
  // Half-precision bits: 1.0 is 0x3C00, 0 is 0; sRGB 0x80 is 0.2158 (0x32E8), 0x40 is 0.0513 (0x2A90).
  const std::uint16_t orange[4] = {0x3C00, 0x32E8, 0x0000, 0x3C00};
  const std::uint16_t green[4] = {0x0000, 0x3C00, 0x2A90, 0x3C00};
  for (int channel = 0; channel < 4; ++channel) {
    EXPECT_EQ(half(0, 0, channel), orange[channel]) << "channel " << channel;
    EXPECT_EQ(half(9, 5, channel), green[channel]) << "channel " << channel;
    EXPECT_EQ(half(10, 5, channel), orange[channel]) << "channel " << channel;
  }
  ASSERT_EQ(duplication->ReleaseFrame(), S_OK);
}

TEST(X11DuplicationUnreachableTest, AScreenThatDoesNotOpenCannotBeDuplicated) {
  MachineDescription description = MachineWithGpus({TestGpu()});
  description.adapters[0].outputs[0].source = QuenlorEmulation::DesktopSource::X11Screen;
  // A display number no server listens on (the tests' own take the first free ones).
  description.adapters[0].outputs[0].x11Display = ":987654";
  ScopedMachine machine(std::move(description));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  DesktopDuplicationCapture capture;
  EXPECT_EQ(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)), E_ACCESSDENIED);
  ASSERT_NE(capture.LastError().Operation(), nullptr);
  EXPECT_EQ(std::wstring(capture.LastError().Operation()), L"Create IDXGIOutputDuplication");
}

}  // namespace
