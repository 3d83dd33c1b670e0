// Graphics Capture of a monitor that shows a real X screen: the frame pool
// reads the same desktop source as the duplication (MIT-SHM pixels, XDamage
// changes, the XFixes pointer), and composes the pointer itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/emulation/D3D11Devices.h"
#include "tests/emulation/WinRtCaptureSteps.h"
#include "tests/support/X11Machine.h"
#include "tests/support/XPainter.h"
#include "tests/support/XvfbServer.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class WinRtX11CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Installed()) {
      GTEST_SKIP() << "Xvfb is not installed (the xvfb package; ./build.sh deps installs it): "
                      "Graphics Capture of an X screen is untested";
    }
    std::string whyNot;
    machine_ = MachineShowingXvfb(server_, painter_, kWidth, kHeight, MachineWithGpus({TestGpu()}), whyNot);
    ASSERT_NE(machine_, nullptr) << whyNot;
  }

  void TearDown() override {
    capture_.reset();
    machine_.reset();
  }

  void Fill(std::uint32_t rgb, int x, int y, int width, int height) { painter_.Fill(rgb, x, y, width, height); }

  // An 8x4 pointer, left half red, right half blue, hotspot (5, 2), at (x, y).
  void ShowPointerAt(int x, int y) {
    painter_.SetPointer(
        {{0x0f, 0x0f, 0x0f, 0x0f}, std::vector<char>(4, static_cast<char>(0xff)), 8, 4, 0xff0000, 0x0000ff, 5, 2});
    painter_.MovePointer(x, y);
  }

  XvfbServer server_;
  XPainter painter_;
  std::unique_ptr<ScopedMachine> machine_;
  std::unique_ptr<Capture> capture_ = std::make_unique<Capture>();
};

TEST_F(WinRtX11CaptureTest, FramesShowTheScreenWithThePointerAndComeOnlyWithADrawing) {
  Fill(0x204060, 0, 0, kWidth, kHeight);
  Fill(0x00ff00, 30, 20, 41, 17);
  ShowPointerAt(105, 52);  // the shape's top-left corner at (100, 50)
  Capture& capture = *capture_;
  ASSERT_EQ(Start(capture).result, S_OK);
  SizeInt32 content{};
  ASSERT_EQ(Poll(capture, &content).result, S_OK);
  ASSERT_NE(capture.texture, nullptr);
  EXPECT_EQ(content.Width, kWidth);
  EXPECT_EQ(content.Height, kHeight);
  std::vector<std::uint8_t> pixels = ReadBack(capture.device.Get(), capture.texture.Get());
  EXPECT_EQ(RgbAt(pixels, kWidth, 0, 0), 0x204060u);
  EXPECT_EQ(RgbAt(pixels, kWidth, 30, 20), 0x00ff00u);
  EXPECT_EQ(RgbAt(pixels, kWidth, 70, 36), 0x00ff00u);
  EXPECT_EQ(RgbAt(pixels, kWidth, 71, 36), 0x204060u);
  EXPECT_EQ(RgbAt(pixels, kWidth, 100, 50), 0xff0000u);
  EXPECT_EQ(RgbAt(pixels, kWidth, 107, 53), 0x0000ffu);
  EXPECT_EQ(RgbAt(pixels, kWidth, 108, 50), 0x204060u);

  // A still screen gives nothing; a drawing is the next frame.
  ASSERT_EQ(Poll(capture).result, S_OK);
  EXPECT_EQ(capture.frame, nullptr);
  Fill(0xabcdef, 10, 100, 3, 2);
  ASSERT_EQ(Poll(capture).result, S_OK);
  ASSERT_NE(capture.texture, nullptr);
  pixels = ReadBack(capture.device.Get(), capture.texture.Get());
  EXPECT_EQ(RgbAt(pixels, kWidth, 12, 101), 0xabcdefu);
  EXPECT_EQ(RgbAt(pixels, kWidth, 100, 50), 0xff0000u);
}

// Two sessions of one screen: the second is given the picture the first
// read moments ago, which is older than the screen. Its next poll brings
// the newer picture, although nothing was drawn since that poll.
TEST_F(WinRtX11CaptureTest, ASessionGivenAnOlderSharedPictureGetsTheNewerOneNext) {
  (*machine_)->Clock().Set(100000);  // the shared picture stays within one refresh
  Fill(0xff0000, 0, 0, kWidth, kHeight);
  Capture& first = *capture_;
  Capture second;
  ASSERT_EQ(Start(first).result, S_OK);
  ASSERT_EQ(Start(second).result, S_OK);
  const auto shown = [](Capture& capture) {
    return RgbAt(ReadBack(capture.device.Get(), capture.texture.Get()), kWidth, 5, 5);
  };
  ASSERT_EQ(Poll(first).result, S_OK);
  ASSERT_NE(first.texture, nullptr);
  EXPECT_EQ(shown(first), 0xff0000u);

  Fill(0x0000ff, 0, 0, kWidth, kHeight);
  ASSERT_EQ(Poll(second).result, S_OK);
  ASSERT_NE(second.texture, nullptr);
  EXPECT_EQ(shown(second), 0xff0000u) << "the first session's read, shared";
  ASSERT_EQ(Poll(second).result, S_OK);
  ASSERT_NE(second.texture, nullptr) << "the screen is newer than the second session's picture";
  EXPECT_EQ(shown(second), 0x0000ffu);
  ASSERT_EQ(Poll(second).result, S_OK);
  EXPECT_EQ(second.texture, nullptr) << "a still screen";
  ASSERT_EQ(Poll(first).result, S_OK);
  ASSERT_NE(first.texture, nullptr);
  EXPECT_EQ(shown(first), 0x0000ffu);
}

}  // namespace
