// Several capture sessions reading one monitor that shows a real X screen:
// the screen is read once for all of them, as a compositor composes once for
// every client, and each session still sees each drawing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulation/desktop/MonitorDesktop.h"
#include "tests/emulation/D3D11Devices.h"
#include "tests/support/X11Machine.h"
#include "tests/support/XPainter.h"
#include "tests/support/XvfbServer.h"

namespace {

using QuenlorEmulation::DesktopPixelFormat;
using QuenlorEmulation::MonitorDesktop;
using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr std::uint64_t kStartMs = 100000;

struct Picture {
  std::vector<std::uint8_t> bgra = std::vector<std::uint8_t>(kWidth * kHeight * 4);
  std::uint64_t frame = 0;
  std::uint32_t Rgb() const { return RgbAt(bgra, kWidth, kWidth / 2, kHeight / 2); }
};

class X11MonitorDesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Installed()) {
      GTEST_SKIP() << "Xvfb is not installed (the xvfb package): sharing the X screen among sessions is untested";
    }
    std::string whyNot;
    machine_ = MachineShowingXvfb(server_, painter_, kWidth, kHeight, MachineWithGpus({TestGpu()}), whyNot);
    ASSERT_NE(machine_, nullptr) << whyNot;
    (*machine_)->Clock().Set(kStartMs);
    desktop_ = (*machine_)->Desktops().Of(0, &whyNot);
    ASSERT_NE(desktop_, nullptr) << whyNot;
  }

  void TearDown() override { machine_.reset(); }

  // What a session that has seen picture `seen` is shown now.
  Picture DrawFor(std::uint64_t seen) {
    Picture picture;
    EXPECT_TRUE(desktop_->Draw(DesktopPixelFormat::Bgra8, picture.bgra.data(), kWidth * 4, kWidth, kHeight, seen,
                               picture.frame));
    return picture;
  }

  void FillScreen(std::uint32_t rgb) { painter_.Fill(rgb, 0, 0, kWidth, kHeight); }

  XvfbServer server_;
  XPainter painter_;
  std::unique_ptr<ScopedMachine> machine_;
  MonitorDesktop* desktop_ = nullptr;
};

TEST_F(X11MonitorDesktopTest, SessionsTakingTurnsReadTheScreenOnceARound) {
  FillScreen(0xff0000);
  const Picture first = DrawFor(0);
  EXPECT_EQ(first.Rgb(), 0xff0000u);

  FillScreen(0x0000ff);
  EXPECT_GT(desktop_->Changes().frame, first.frame) << "the drawing is news at once";
  // A second session that has not had the first picture gets it, read
  // moments ago, rather than a read of its own.
  const Picture shared = DrawFor(0);
  EXPECT_EQ(shared.Rgb(), 0xff0000u);
  EXPECT_EQ(shared.frame, first.frame);

  // The first session, which had it, makes the next read; the second then
  // shares that one.
  const Picture next = DrawFor(first.frame);
  EXPECT_EQ(next.Rgb(), 0x0000ffu);
  EXPECT_GT(next.frame, first.frame);
  const Picture nextShared = DrawFor(shared.frame);
  EXPECT_EQ(nextShared.Rgb(), 0x0000ffu);
  EXPECT_EQ(nextShared.frame, next.frame);

  // Nothing drawn since: the picture is the screen as it is, for anyone.
  EXPECT_EQ(desktop_->Changes().frame, next.frame);
  EXPECT_EQ(DrawFor(next.frame).Rgb(), 0x0000ffu);
}

struct AgeCase {
  const char* name;
  std::uint64_t ageMs;
  bool shared;
};

void PrintTo(const AgeCase& c, std::ostream* out) { *out << c.name; }

class X11MonitorDesktopAgeTest : public X11MonitorDesktopTest, public testing::WithParamInterface<AgeCase> {};

// A compositor composes once a refresh: a picture of another session's is
// the desktop as composed now for at most 16 ms (60 Hz).
TEST_P(X11MonitorDesktopAgeTest, AnotherSessionsPictureServesForOneRefresh) {
  FillScreen(0xff0000);
  const Picture first = DrawFor(0);
  FillScreen(0x00ff00);
  (*machine_)->Clock().Advance(GetParam().ageMs);
  const Picture later = DrawFor(0);
  EXPECT_EQ(later.Rgb(), GetParam().shared ? 0xff0000u : 0x00ff00u);
  EXPECT_EQ(later.frame == first.frame, GetParam().shared);
}

INSTANTIATE_TEST_SUITE_P(Ages, X11MonitorDesktopAgeTest,
                         testing::Values(AgeCase{"SameMillisecond", 0, true}, AgeCase{"OneRefresh", 16, true},
                                         AgeCase{"PastARefresh", 17, false}, AgeCase{"ASecond", 1000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sessions on threads of their own read and copy at once while the screen
// changes: every picture is whole (one fill, never a copy torn by the next
// read) and no session's pictures go back in time.
TEST_F(X11MonitorDesktopTest, SessionsOnTheirOwnThreadsGetWholePicturesInOrder) {
  constexpr int kSessions = 3;
  constexpr int kPictures = 40;
  constexpr std::uint32_t kColours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  FillScreen(kColours[0]);
  std::vector<std::string> faults(kSessions);
  std::vector<std::thread> sessions;
  for (int session = 0; session < kSessions; ++session) {
    sessions.emplace_back([this, &fault = faults[session]] {
      std::uint64_t seen = 0;
      for (int index = 0; index < kPictures && fault.empty(); ++index) {
        const Picture picture = DrawFor(seen);
        const std::uint32_t corner = RgbAt(picture.bgra, kWidth, 0, 0);
        for (int y = 0; y < kHeight && fault.empty(); ++y) {
          for (int x = 0; x < kWidth; ++x) {
            if (RgbAt(picture.bgra, kWidth, x, y) != corner || picture.bgra[(y * kWidth + x) * 4 + 3] != 0xff) {
              fault = "a torn or translucent picture at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
              break;
            }
          }
        }
        if (picture.frame < seen) fault = "picture " + std::to_string(picture.frame) + " after " + std::to_string(seen);
        seen = picture.frame;
      }
    });
  }
  for (int index = 1; index <= kPictures; ++index) FillScreen(kColours[index % 4]);
  for (std::thread& session : sessions) session.join();
  for (const std::string& fault : faults) EXPECT_EQ(fault, "");
}

}  // namespace
