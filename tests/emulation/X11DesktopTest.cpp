// The X11 desktop read from a real X server: each test starts its own Xvfb,
// draws on it with plain Xlib from a second connection and reads it back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulation/desktop/X11Desktop.h"
#include "tests/support/XPainter.h"
#include "tests/support/XvfbServer.h"

namespace {

using QuenlorEmulation::X11CursorState;
using QuenlorEmulation::X11Desktop;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class X11DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!QuenlorTest::XvfbServer::Installed()) {
      GTEST_SKIP() << "Xvfb is not installed (the xvfb package); the X11 desktop is untested";
    }
    std::string whyNot;
    ASSERT_TRUE(server_.Start(kWidth, kHeight, whyNot)) << whyNot;
    name_ = server_.DisplayName();
    ASSERT_TRUE(painter_.Open(name_));
  }

  std::unique_ptr<X11Desktop> Open() {
    std::string whyNot;
    auto desktop = X11Desktop::Open(name_, whyNot);
    EXPECT_NE(desktop, nullptr) << whyNot;
    return desktop;
  }

  void Fill(std::uint32_t rgb, int x, int y, int width, int height) { painter_.Fill(rgb, x, y, width, height); }

  QuenlorTest::XvfbServer server_;  // stopped last, after the painter closed its connection
  std::string name_;
  QuenlorTest::XPainter painter_;
};

struct Rectangle {
  std::uint32_t rgb;
  int x, y, width, height;
};

TEST_F(X11DesktopTest, CapturesTheScreenAsBgraAtTheCallersStride) {
  auto desktop = Open();
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->Width(), static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(desktop->Height(), static_cast<std::uint32_t>(kHeight));

  // Distinct channels show a swapped byte order; the corner rectangles show
  // an offset or a wrong stride.
  const Rectangle picture[] = {
      {0x204060, 0, 0, kWidth, kHeight},         {0xff0000, 0, 0, 7, 5},     {0x00ff00, 40, 30, 61, 17},
      {0x0000ff, kWidth - 9, kHeight - 3, 9, 3}, {0x123456, 100, 200, 1, 1},
  };
  for (const Rectangle& r : picture) Fill(r.rgb, r.x, r.y, r.width, r.height);

  // Not a multiple of 16: one row in four starts where 16-byte stores can
  // stream, so both ways of copying a row are checked.
  const std::size_t stride = kWidth * 4 + 52;
  std::vector<std::uint8_t> pixels(stride * kHeight, 0xcd);
  ASSERT_TRUE(desktop->Capture(pixels.data(), stride));

  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint32_t expected = 0;
      for (const Rectangle& r : picture) {
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) expected = r.rgb;
      }
      const std::uint8_t* p = &pixels[y * stride + x * 4];
      const std::uint8_t want[4] = {static_cast<std::uint8_t>(expected), static_cast<std::uint8_t>(expected >> 8),
                                    static_cast<std::uint8_t>(expected >> 16), 0xff};
      if (std::memcmp(p, want, 4) != 0 && ++wrong <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2])
                      << "," << int(p[3]) << " (BGRA), expected RGB 0x" << std::hex << expected;
      }
    }
    for (std::size_t pad = kWidth * 4; pad < stride; ++pad) {
      ASSERT_EQ(pixels[y * stride + pad], 0xcd) << "row " << y << " written past its width";
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(X11DesktopTest, ReportsAChangeOnlyWhenSomethingWasDrawnSinceTheLastCapture) {
  auto desktop = Open();
  ASSERT_NE(desktop, nullptr);
  std::vector<std::uint8_t> pixels(kWidth * 4 * kHeight);
  EXPECT_TRUE(desktop->Changed()) << "nothing captured yet";
  ASSERT_TRUE(desktop->Capture(pixels.data(), kWidth * 4));
  EXPECT_FALSE(desktop->Changed()) << "a static screen";
  EXPECT_FALSE(desktop->Changed());

  Fill(0xabcdef, 10, 10, 3, 3);
  EXPECT_TRUE(desktop->Changed());
  EXPECT_TRUE(desktop->Changed()) << "asking again does not consume the change";
  ASSERT_TRUE(desktop->Capture(pixels.data(), kWidth * 4));
  EXPECT_EQ(pixels[(11 * kWidth + 11) * 4], 0xef);
  EXPECT_FALSE(desktop->Changed()) << "the capture took the change";

  // The server reports damage once until it is cleared: a second drawing
  // after a capture must be seen as well as the first.
  Fill(0x111111, 200, 100, 5, 5);
  EXPECT_TRUE(desktop->Changed());
  ASSERT_TRUE(desktop->Capture(pixels.data(), kWidth * 4));
  Fill(0x222222, 201, 101, 5, 5);
  EXPECT_TRUE(desktop->Changed());
}

// Every drawing between two polls is news, whether or not anyone captured
// in between: a reader that had no room for a picture must not make the
// screen look still to every reader after it.
TEST_F(X11DesktopTest, EachDrawingIsNewDamageAtTheNextPollWithoutACapture) {
  auto desktop = Open();
  ASSERT_NE(desktop, nullptr);
  std::vector<std::uint8_t> pixels(kWidth * 4 * kHeight);
  ASSERT_TRUE(desktop->Capture(pixels.data(), kWidth * 4));
  EXPECT_FALSE(desktop->Poll().newlyDamaged) << "a static screen";
  Fill(0x111111, 20, 20, 4, 4);
  EXPECT_TRUE(desktop->Poll().newlyDamaged);
  EXPECT_FALSE(desktop->Poll().newlyDamaged) << "asked again, no new drawing";
  Fill(0x222222, 40, 40, 4, 4);
  EXPECT_TRUE(desktop->Poll().newlyDamaged) << "the second drawing, with no capture since the first";
  // Two captures with nothing drawn between them show the same screen,
  // and a drawing after them shows in the next.
  ASSERT_TRUE(desktop->Capture(pixels.data(), kWidth * 4));
  std::vector<std::uint8_t> again(pixels.size());
  ASSERT_TRUE(desktop->Capture(again.data(), kWidth * 4));
  EXPECT_EQ(again, pixels);
  Fill(0x0000ff, 60, 60, 4, 4);
  ASSERT_TRUE(desktop->Capture(again.data(), kWidth * 4));
  EXPECT_EQ(again[(61 * kWidth + 61) * 4], 0xff);
  EXPECT_EQ(again[(41 * kWidth + 41) * 4], 0x22);
}

TEST_F(X11DesktopTest, TheCursorIsTheServersPointerWithItsShapeAndPosition) {
  auto desktop = Open();
  ASSERT_NE(desktop, nullptr);

  X11CursorState cursor = desktop->Cursor();
  EXPECT_TRUE(cursor.visible) << "the root window's default cursor";
  EXPECT_GT(cursor.width, 0u);
  EXPECT_GT(cursor.height, 0u);
  EXPECT_LT(cursor.hotspotX, cursor.width);
  EXPECT_LT(cursor.hotspotY, cursor.height);
  EXPECT_EQ(cursor.argb.size(), std::size_t{cursor.width} * cursor.height);

  painter_.MovePointer(37, 211);
  cursor = desktop->Cursor();
  EXPECT_EQ(cursor.x, 37);
  EXPECT_EQ(cursor.y, 211);

  // A shape of our own: 8x4, the left half drawn in the foreground, a mask
  // that leaves the last row transparent, the hotspot at (5, 2).
  painter_.SetPointer({{0x0f, 0x0f, 0x0f, 0x0f},
                       {static_cast<char>(0xff), static_cast<char>(0xff), static_cast<char>(0xff), 0x00},
                       8,
                       4,
                       0xff0000,
                       0x0000ff,
                       5,
                       2});
  cursor = desktop->Cursor();
  EXPECT_TRUE(cursor.visible);
  ASSERT_EQ(cursor.width, 8u);
  ASSERT_EQ(cursor.height, 4u);
  EXPECT_EQ(cursor.hotspotX, 5u);
  EXPECT_EQ(cursor.hotspotY, 2u);
  EXPECT_EQ(cursor.x, 37);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint32_t expected = y == 3 ? 0u : x < 4 ? 0xffff0000u : 0xff0000ffu;
      EXPECT_EQ(cursor.argb[y * 8 + x], expected) << "cursor pixel (" << x << ", " << y << ")";
    }
  }

  // An application hides the pointer with a cursor of no visible pixels.
  painter_.SetPointer({std::vector<char>(4, 0), std::vector<char>(4, 0), 8, 4, 0xff0000, 0x0000ff, 0, 0});
  EXPECT_FALSE(desktop->Cursor().visible);
}

TEST(X11DesktopOpenTest, NamesTheDisplayNoServerAnswersOn) {
  std::string whyNot;
  EXPECT_EQ(X11Desktop::Open(":64999", whyNot), nullptr);
  EXPECT_EQ(whyNot, "cannot open the X display \":64999\"");
}

}  // namespace
