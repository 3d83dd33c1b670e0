// The encoder capturing its own monitor, judged by libavcodec on what the
// host receives: a real X screen (an Xvfb each test starts) with known
// rectangles and a known pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulation/desktop/MonitorDesktop.h"
#include "facade/Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/Machines.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would clobber names above.
#include <X11/Xlib.h>

namespace {

using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

constexpr std::int32_t kFrameSubmitted = 0;
constexpr std::int32_t kNothingNew = 1;  // S_FALSE

// Linear-light R, G, B (0 = black, 1 = SDR white) as BT.709 limited-range
// Y, Cb, Cr, from the formulas: the independent oracle for decoded pictures.
struct Yuv {
  double y, cb, cr;
};

Yuv YuvOfEncoded(double r, double g, double b) {  // sRGB-encoded, 0 to 1
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return Yuv{16 + 219 * y, 128 + 224 * (b - y) / 1.8556, 128 + 224 * (r - y) / 1.5748};
}

Yuv YuvOfRgb(std::uint32_t rgb) {
  return YuvOfEncoded((rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

struct Area {
  const char* name;
  int x, y, width, height;
};

std::ostream& operator<<(std::ostream& out, const Area& area) {
  return out << area.name << " (" << area.x << ", " << area.y << ", " << area.width << "x" << area.height << ")";
}

double Mean(const std::vector<std::uint8_t>& plane, int planeWidth, int x, int y, int width, int height) {
  double sum = 0;
  for (int row = y; row < y + height; ++row) {
    for (int column = x; column < x + width; ++column) sum += plane[static_cast<std::size_t>(row) * planeWidth + column];
  }
  return sum / (width * height);
}

// The decoded picture's mean Y, Cb, Cr inside `area`, a few pixels in from
// its edges: there neither the 4:2:0 chroma of the neighbours nor the
// ringing of the block edges reaches.
Yuv MeanInside(const DecodedPicture& picture, const Area& area) {
  constexpr int kInset = 4;
  const int x = area.x + kInset;
  const int y = area.y + kInset;
  const int width = area.width - 2 * kInset;
  const int height = area.height - 2 * kInset;
  const int chromaWidth = (picture.width + 1) / 2;
  return Yuv{Mean(picture.planes[0], picture.width, x, y, width, height),
             Mean(picture.planes[1], chromaWidth, x / 2, y / 2, width / 2, height / 2),
             Mean(picture.planes[2], chromaWidth, x / 2, y / 2, width / 2, height / 2)};
}

// Tolerances for the mean of a flat area, in 8-bit codes. The picture is
// rounded to 8-bit BGRA once (half a code of a channel moves Y by at most
// 0.43 code: 219/255 x 0.5); the conversion to limited-range NV12 rounds each
// sample once more (half a code); the encoder quantises flat blocks at these
// bit rates to within about a code of luma. Chroma gets a code more: each
// 4:2:0 sample stands for four pixels, so an area has a quarter of the
// samples to average the quantisation error out.
constexpr double kLumaTolerance = 3.0;
constexpr double kChromaTolerance = 4.0;

void ExpectArea(const DecodedPicture& picture, const Area& area, const Yuv& expected, double lumaTolerance,
                double chromaTolerance, const std::string& where) {
  const Yuv decoded = MeanInside(picture, area);
  EXPECT_NEAR(decoded.y, expected.y, lumaTolerance) << where << ": Y of " << area;
  EXPECT_NEAR(decoded.cb, expected.cb, chromaTolerance) << where << ": Cb of " << area;
  EXPECT_NEAR(decoded.cr, expected.cr, chromaTolerance) << where << ": Cr of " << area;
}

// The default machine with a hardware encoder that finishes each picture
// within the call that submits it, so that every captured frame reaches the
// sink before its call returns.
MachineDescription CapturingMachine() {
  MachineDescription machine = MachineDescription::Default();
  machine.encoders.front().behaviour.encodesOnWorkerThread = false;
  return machine;
}

struct Capture {
  Quenlor::Encoder encoder;
  FrameCollector collector;
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class CaptureEndToEndX11Test : public testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;
  static constexpr std::uint32_t kBackground = 0x204060;
  static constexpr std::uint32_t kPointerColour = 0xffff00;
  static constexpr int kPointerSize = 16;

  void SetUp() override {
    if (!XvfbServer::Installed()) {
      GTEST_SKIP() << "Xvfb is not installed (the xvfb package; ./build.sh deps installs it): "
                      "capture of a real X screen through the encoder is untested";
    }
    std::string whyNot;
    ASSERT_TRUE(server_.Start(kWidth, kHeight, whyNot)) << whyNot;
    painter_ = XOpenDisplay(server_.DisplayName().c_str());
    ASSERT_NE(painter_, nullptr);
    root_ = DefaultRootWindow(painter_);
    gc_ = XCreateGC(painter_, root_, 0, nullptr);

    MachineDescription description = CapturingMachine();
    ASSERT_TRUE(QuenlorEmulation::ShowX11ScreenOnEveryMonitor(description, server_.DisplayName(), whyNot)) << whyNot;
    machine_ = std::make_unique<ScopedMachine>(std::move(description));
    // Still, so that no once-a-second repeat comes between the polls.
    (*machine_)->Clock().Set(50'000);
  }

  void TearDown() override {
    capture_.reset();
    machine_.reset();
    if (painter_ != nullptr) {
      if (cursor_ != 0) XFreeCursor(painter_, cursor_);
      XFreeGC(painter_, gc_);
      XCloseDisplay(painter_);
    }
  }

  void Fill(std::uint32_t rgb, const Area& area) {
    XSetForeground(painter_, gc_, rgb);
    XFillRectangle(painter_, root_, gc_, area.x, area.y, static_cast<unsigned>(area.width),
                   static_cast<unsigned>(area.height));
    XSync(painter_, False);  // drawn by the time the capture looks
  }

  // A solid 16x16 pointer in kPointerColour with its hotspot at its top-left corner.
  void DefineSolidPointer() {
    const std::vector<char> bits(kPointerSize * kPointerSize / 8, static_cast<char>(0xff));
    const Pixmap source = XCreateBitmapFromData(painter_, root_, bits.data(), kPointerSize, kPointerSize);
    const Pixmap mask = XCreateBitmapFromData(painter_, root_, bits.data(), kPointerSize, kPointerSize);
    XColor foreground{}, background{};
    foreground.red = 0xffff;
    foreground.green = 0xffff;
    cursor_ = XCreatePixmapCursor(painter_, source, mask, &foreground, &background, 0, 0);
    XDefineCursor(painter_, root_, cursor_);
    XFreePixmap(painter_, source);
    XFreePixmap(painter_, mask);
    XSync(painter_, False);
  }

  void MovePointer(int x, int y) {
    XWarpPointer(painter_, 0, root_, 0, 0, 0, 0, x, y);
    XSync(painter_, False);
  }

  Capture& StartCapture() {
    capture_ = std::make_unique<Capture>();
    EXPECT_EQ(capture_->encoder.Setup(kWidth, kHeight, 4'000'000, 30.0f, 2.0f, capture_->collector.Sink(),
                                      (*machine_)->MonitorHandle(0, 0)),
              0)
        << Narrow(capture_->encoder.LastError());
    return *capture_;
  }

  XvfbServer server_;  // stopped last, after every connection to it closed
  Display* painter_ = nullptr;
  Window root_ = 0;
  GC gc_{};
  Cursor cursor_ = 0;
  std::unique_ptr<ScopedMachine> machine_;
  std::unique_ptr<Capture> capture_;
};

TEST_F(CaptureEndToEndX11Test, TheDecodedStreamShowsTheScreensRectanglesAndItsPointer) {
  // Each rectangle a colour of its own, so that swapped channels, an offset
  // or a wrong stride show; all on whole 16-pixel blocks.
  const std::vector<std::pair<std::uint32_t, Area>> rectangles = {
      {0xff0000, {"red", 16, 16, 64, 48}},      {0x00ff00, {"green", 112, 32, 80, 64}},
      {0x0000ff, {"blue", 224, 128, 64, 64}},   {0xffffff, {"white", 32, 160, 96, 48}},
      {0x000000, {"black", 256, 16, 48, 48}},
  };
  Fill(kBackground, {"background", 0, 0, kWidth, kHeight});
  for (const auto& [rgb, area] : rectangles) Fill(rgb, area);
  DefineSolidPointer();
  MovePointer(160, 96);

  Capture& capture = StartCapture();
  ASSERT_TRUE(capture.encoder.IsNativeCaptureActive()) << Narrow(capture.encoder.LastError());
  EXPECT_NE(capture.encoder.CaptureBackend(), L"legacy capture");
  ASSERT_EQ(capture.encoder.EncodeCapturedFrame(), kFrameSubmitted) << Narrow(capture.encoder.LastError());
  EXPECT_EQ(capture.encoder.EncodeCapturedFrame(), kNothingNew) << "nothing was drawn";
  // Moving the pointer alone is a new frame.
  MovePointer(208, 160);
  ASSERT_EQ(capture.encoder.EncodeCapturedFrame(), kFrameSubmitted) << Narrow(capture.encoder.LastError());

  // A still screen is sent again once a second of the machine's clock has
  // passed since the last frame, and not a millisecond before.
  (*machine_)->Clock().Advance(999);
  EXPECT_EQ(capture.encoder.EncodeCapturedFrame(), kNothingNew);
  (*machine_)->Clock().Advance(1);
  ASSERT_EQ(capture.encoder.EncodeCapturedFrame(), kFrameSubmitted) << Narrow(capture.encoder.LastError());

  ASSERT_EQ(capture.collector.frames.size(), 3u) << "each captured frame reaches the sink within its call";
  EXPECT_EQ(capture.collector.frames[0].type, Quenlor::Encoder::FrameType::IDR);
  EXPECT_EQ(capture.collector.frames[1].type, Quenlor::Encoder::FrameType::P);
  EXPECT_EQ(capture.collector.frames[2].type, Quenlor::Encoder::FrameType::P);
  const auto pictures = DecodeH264(capture.collector.Stream());
  ASSERT_EQ(pictures.size(), 3u);
  const Area firstPointer{"pointer", 160, 96, kPointerSize, kPointerSize};
  const Area secondPointer{"moved pointer", 208, 160, kPointerSize, kPointerSize};
  for (std::size_t index = 0; index < pictures.size(); ++index) {
    const DecodedPicture& picture = pictures[index];
    const std::string where = "picture " + std::to_string(index);
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    for (const auto& [rgb, area] : rectangles) {
      ExpectArea(picture, area, YuvOfRgb(rgb), kLumaTolerance, kChromaTolerance, where);
    }
    ExpectArea(picture, {"background", 16, 208, 96, 24}, YuvOfRgb(kBackground), kLumaTolerance, kChromaTolerance,
               where);
    // The pointer where it was at each capture (the repeat shows the moved
    // one), and the screen clean where it was not.
    ExpectArea(picture, index == 0 ? firstPointer : secondPointer, YuvOfRgb(kPointerColour), kLumaTolerance,
               kChromaTolerance, where);
    ExpectArea(picture, index == 0 ? secondPointer : firstPointer, YuvOfRgb(kBackground), kLumaTolerance,
               kChromaTolerance, where);
  }
}

}  // namespace
