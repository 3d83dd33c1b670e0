// The encoder capturing its own monitor, judged by libavcodec on what the
// host receives: a real X screen (an Xvfb each test starts) with known
// rectangles and a known pointer, and an HDR monitor whose 16-bit float
// desktop is tone-mapped to SDR on the GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulation/desktop/SyntheticDesktop.h"
#include "facade/Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/Machines.h"
#include "tests/support/X11Machine.h"
#include "tests/support/XPainter.h"
#include "tests/support/XvfbServer.h"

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

double SrgbEncode(double linear) {
  const double c = std::clamp(linear, 0.0, 1.0);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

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
    for (int column = x; column < x + width; ++column)
      sum += plane[static_cast<std::size_t>(row) * planeWidth + column];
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
// samples to average the quantisation error out. The HDR path adds
// the tone mapping, run in 32-bit floats from 16-bit float input (a relative
// error of 2^-11, a tenth of a code) against this file's double-precision
// reference.
constexpr double kLumaTolerance = 3.0;
constexpr double kChromaTolerance = 4.0;

void ExpectArea(const DecodedPicture& picture, const Area& area, const Yuv& expected, double lumaTolerance,
                double chromaTolerance, const std::string& where) {
  const Yuv decoded = MeanInside(picture, area);
  EXPECT_NEAR(decoded.y, expected.y, lumaTolerance) << where << ": Y of " << area;
  EXPECT_NEAR(decoded.cb, expected.cb, chromaTolerance) << where << ": Cb of " << area;
  EXPECT_NEAR(decoded.cr, expected.cr, chromaTolerance) << where << ": Cr of " << area;
}

// Which backend captures: Windows Graphics Capture where the system has it,
// Desktop Duplication on a build from before it.
struct Backend {
  const char* name;
  std::uint32_t osBuild;
  const wchar_t* captureBackend;  // as Encoder::CaptureBackend names it
};

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

const Backend kGraphicsCapture{"WindowsGraphicsCapture", 22631, L"Windows Graphics Capture"};
const Backend kDuplication{"DesktopDuplication", 17763, L"Desktop Duplication"};

// The default machine with a hardware encoder that finishes each picture
// within the call that submits it, so that every captured frame reaches the
// sink before its call returns.
MachineDescription CapturingMachine(const Backend& backend) {
  MachineDescription machine = MachineDescription::Default();
  machine.encoders.front().behaviour.encodesOnWorkerThread = false;
  machine.osVersion.build = backend.osBuild;
  return machine;
}

struct Capture {
  Quenlor::Encoder encoder;
  FrameCollector collector;
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class CaptureEndToEndX11Test : public testing::TestWithParam<Backend> {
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
    machine_ = MachineShowingXvfb(server_, painter_, kWidth, kHeight, CapturingMachine(GetParam()), whyNot);
    ASSERT_NE(machine_, nullptr) << whyNot;
    // Still, so that no once-a-second repeat comes between the polls.
    (*machine_)->Clock().Set(50'000);
  }

  void TearDown() override {
    capture_.reset();
    machine_.reset();
  }

  void Fill(std::uint32_t rgb, const Area& area) { painter_.Fill(rgb, area.x, area.y, area.width, area.height); }

  // A solid 16x16 pointer in kPointerColour with its hotspot at its top-left corner.
  void DefineSolidPointer() {
    const std::vector<char> bits(kPointerSize * kPointerSize / 8, static_cast<char>(0xff));
    painter_.SetPointer({bits, bits, kPointerSize, kPointerSize, kPointerColour, 0x000000, 0, 0});
  }

  void MovePointer(int x, int y) { painter_.MovePointer(x, y); }

  Capture& StartCapture() {
    capture_ = std::make_unique<Capture>();
    EXPECT_EQ(capture_->encoder.Setup(kWidth, kHeight, 4'000'000, 30.0f, 2.0f, capture_->collector.Sink(),
                                      (*machine_)->MonitorHandle(0, 0)),
              0)
        << Narrow(capture_->encoder.LastError());
    return *capture_;
  }

  XvfbServer server_;  // stopped last, after every connection to it closed
  XPainter painter_;
  std::unique_ptr<ScopedMachine> machine_;
  std::unique_ptr<Capture> capture_;
};

TEST_P(CaptureEndToEndX11Test, TheDecodedStreamShowsTheScreensRectanglesAndItsPointer) {
  // Each rectangle a colour of its own, so that swapped channels, an offset
  // or a wrong stride show; all on whole 16-pixel blocks.
  const std::vector<std::pair<std::uint32_t, Area>> rectangles = {
      {0xff0000, {"red", 16, 16, 64, 48}},    {0x00ff00, {"green", 112, 32, 80, 64}},
      {0x0000ff, {"blue", 224, 128, 64, 64}}, {0xffffff, {"white", 32, 160, 96, 48}},
      {0x000000, {"black", 256, 16, 48, 48}},
  };
  Fill(kBackground, {"background", 0, 0, kWidth, kHeight});
  for (const auto& [rgb, area] : rectangles) Fill(rgb, area);
  DefineSolidPointer();
  MovePointer(160, 96);

  Capture& capture = StartCapture();
  ASSERT_TRUE(capture.encoder.IsNativeCaptureActive()) << Narrow(capture.encoder.LastError());
  EXPECT_EQ(capture.encoder.CaptureBackend(), GetParam().captureBackend);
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

INSTANTIATE_TEST_SUITE_P(Backends, CaptureEndToEndX11Test, testing::Values(kGraphicsCapture, kDuplication),
                         [](const testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

// The tone mapping of the HDR desktop, written down from its formulas in
// double precision: ST 2084 with 1.0 = SDR white at 100 nits, and a BT.2390
// knee on the largest channel from the monitor's peak to SDR white.
class ToneCurve {
 public:
  ToneCurve(double whiteLevel, double peakNits) : whiteLevel_(whiteLevel) {
    const double ratio = std::clamp(peakNits / (whiteLevel * 80.0), 1.0, 125.0);
    sourcePeakPq_ = ToPq(ratio);
    targetWhitePq_ = ToPq(1.0) / sourcePeakPq_;
    kneeStart_ = 1.5 * targetWhitePq_ - 0.5;
  }

  // scRGB (1.0 = 80 nits) to the sRGB-encoded SDR picture, 0 to 1.
  std::vector<double> Map(double r, double g, double b) const {
    std::vector<double> rgb = {r / whiteLevel_, g / whiteLevel_, b / whiteLevel_};
    const double luminance = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    if (luminance <= 0) return {0, 0, 0};
    const double minimum = *std::min_element(rgb.begin(), rgb.end());
    if (minimum < 0) {
      for (double& channel : rgb) channel = luminance + (channel - luminance) * luminance / (luminance - minimum);
    }
    for (double& channel : rgb) channel = std::max(channel, 0.0);
    const double peak = *std::max_element(rgb.begin(), rgb.end());
    const double scale = MapPeak(peak) / std::max(peak, 0.000001);
    for (double& channel : rgb) channel = SrgbEncode(channel * scale);
    return rgb;
  }

 private:
  static constexpr double kM1 = 2610.0 / 16384.0;
  static constexpr double kM2 = 2523.0 / 32.0;
  static constexpr double kC1 = 3424.0 / 4096.0;
  static constexpr double kC2 = 2413.0 / 128.0;
  static constexpr double kC3 = 2392.0 / 128.0;

  static double ToPq(double v) {
    const double p = std::pow(std::max(v, 0.0) * 0.01, kM1);
    return std::pow((kC1 + kC2 * p) / (1 + kC3 * p), kM2);
  }
  static double FromPq(double v) {
    const double p = std::pow(std::max(v, 0.0), 1.0 / kM2);
    return 100.0 * std::pow(std::max(p - kC1, 0.0) / std::max(kC2 - kC3 * p, 0.000001), 1.0 / kM1);
  }
  double MapPeak(double peak) const {
    if (kneeStart_ >= 1.0) return std::min(peak, 1.0);
    const double signal = ToPq(peak) / sourcePeakPq_;
    if (signal <= kneeStart_) return peak;
    const double t = std::clamp((signal - kneeStart_) / (1 - kneeStart_), 0.0, 1.0);
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double mapped =
        (2 * t3 - 3 * t2 + 1) * kneeStart_ + (t3 - 2 * t2 + t) * (1 - kneeStart_) + (-2 * t3 + 3 * t2) * targetWhitePq_;
    return FromPq(mapped * sourcePeakPq_);
  }

  double whiteLevel_;
  double sourcePeakPq_;
  double targetWhitePq_;
  double kneeStart_;
};

// An HDR monitor's desktop: linear scRGB (1.0 = 80 nits) composed at SDR
// white, a 1000-nit highlight and a wide-gamut green with negative red and
// blue in the top-left corner (the pattern of the emulated HDR desktop).
struct HdrCase {
  const char* name;
  Backend backend;
  float sdrWhiteNits;
  float peakNits;
};

void PrintTo(const HdrCase& c, std::ostream* out) { *out << c.name; }

class CaptureEndToEndHdrTest : public testing::TestWithParam<HdrCase> {};

TEST_P(CaptureEndToEndHdrTest, TheDecodedPictureIsTheToneMappedPattern) {
  const HdrCase& c = GetParam();
  constexpr int kWidth = 640;
  constexpr int kHeight = 368;  // whole macroblocks: no cropped rows to blur the bottom
  MachineDescription description = CapturingMachine(c.backend);
  QuenlorEmulation::MonitorDescription& monitor = description.adapters.front().outputs.front();
  monitor.desktopCoordinates = RECT{0, 0, kWidth, kHeight};
  monitor.hdr = true;
  monitor.sdrWhiteNits = c.sdrWhiteNits;
  monitor.peakLuminanceNits = c.peakNits;
  monitor.desktopFramePeriodMs = 0;  // picture 0, still
  monitor.pointerVisible = false;
  ScopedMachine machine(std::move(description));
  machine->Clock().Set(50'000);

  Quenlor::Encoder encoder;
  FrameCollector collector;
  ASSERT_EQ(encoder.Setup(kWidth, kHeight, 8'000'000, 30.0f, 2.0f, collector.Sink(), machine->MonitorHandle(0, 0)), 0)
      << Narrow(encoder.LastError());
  ASSERT_TRUE(encoder.IsNativeCaptureActive()) << Narrow(encoder.LastError());
  EXPECT_EQ(encoder.CaptureBackend(), c.backend.captureBackend);
  ASSERT_EQ(encoder.EncodeCapturedFrame(), kFrameSubmitted) << Narrow(encoder.LastError());
  ASSERT_EQ(collector.frames.size(), 1u);
  const std::wstring state = encoder.DiagnosticState();
  EXPECT_NE(state.find(L", hdrSource=yes, hdrToneMap=gpu, hdrCurve=bt2390, sdrWhiteNits=" +
                       std::to_wstring(static_cast<int>(c.sdrWhiteNits)) + L", hdrPeakNits=" +
                       std::to_wstring(static_cast<int>(c.peakNits)) + L", captureFormat=10,"),
            std::wstring::npos)
      << Narrow(state);
  const auto pictures = DecodeH264(collector.Stream());
  ASSERT_EQ(pictures.size(), 1u);
  const DecodedPicture& picture = pictures.front();

  // The SDR picture the HDR desktop was composed from, and where its parts are.
  std::vector<std::uint8_t> sdr(static_cast<std::size_t>(kWidth) * kHeight * 4);
  QuenlorEmulation::RenderDesktopBgra(sdr.data(), kWidth, kHeight, kWidth * 4, 0);
  const double white = c.sdrWhiteNits / 80.0;
  const ToneCurve curve(white, c.peakNits);
  const auto expectedAt = [&](int x, int y) {
    const std::uint8_t* pixel = &sdr[(static_cast<std::size_t>(y) * kWidth + x) * 4];
    const auto rgb =
        curve.Map(QuenlorEmulation::SrgbToLinear(pixel[2]) * white, QuenlorEmulation::SrgbToLinear(pixel[1]) * white,
                  QuenlorEmulation::SrgbToLinear(pixel[0]) * white);
    return YuvOfEncoded(rgb[0], rgb[1], rgb[2]);
  };
  const int patch = kHeight / 16;
  const auto highlight = curve.Map(12.5, 12.5, 12.5);
  const auto wideGreen = curve.Map(-0.3, 1.4, -0.1);
  // The desktop's title bar and the taskbar: flat SDR colours at SDR white.
  const Area titleBar{"title bar", 64, kHeight / 8, 256, std::max(2, kHeight / 30)};
  const Area taskbar{"taskbar", 400, kHeight - kHeight / 24, 200, kHeight / 24};
  ExpectArea(picture, {"highlight", 0, 0, patch, patch}, YuvOfEncoded(highlight[0], highlight[1], highlight[2]),
             kLumaTolerance, kChromaTolerance, c.name);
  ExpectArea(picture, {"wide-gamut green", patch, 0, patch, patch},
             YuvOfEncoded(wideGreen[0], wideGreen[1], wideGreen[2]), kLumaTolerance, kChromaTolerance, c.name);
  ExpectArea(picture, titleBar, expectedAt(titleBar.x + 8, titleBar.y + 4), kLumaTolerance, kChromaTolerance, c.name);
  ExpectArea(picture, taskbar, expectedAt(taskbar.x + 8, taskbar.y + 4), kLumaTolerance, kChromaTolerance, c.name);
  // The whole picture's luma against the tone-mapped pattern: the window's
  // near-white, well above the knee, and its text weigh in here.
  std::vector<std::uint8_t> expectedLuma(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inPatch = y < patch && x < 2 * patch;
      const Yuv yuv =
          inPatch ? YuvOfEncoded(x < patch ? highlight[0] : wideGreen[0], x < patch ? highlight[1] : wideGreen[1],
                                 x < patch ? highlight[2] : wideGreen[2])
                  : expectedAt(x, y);
      expectedLuma[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(std::lround(yuv.y));
    }
  }
  // The encoder reproduces this picture at about 50 dB; a tone curve off by
  // a few codes over the window (a plain clip at SDR white gives 25 to 29 dB)
  // falls far below this.
  constexpr double kLeastLumaPsnr = 40.0;
  const double psnr = PlanePsnr(picture.planes[0], expectedLuma);
  EXPECT_GE(psnr, kLeastLumaPsnr) << c.name;
  RecordProperty("LumaPsnr", std::to_string(psnr));
  // The wallpaper's gradient changes by less than a code over a few rows.
  for (const int y : {kHeight / 2 + 40, kHeight - 60}) {
    ExpectArea(picture, {"wallpaper", kWidth - 120, y - 8, 96, 16}, expectedAt(kWidth - 72, y), kLumaTolerance,
               kChromaTolerance, c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, CaptureEndToEndHdrTest,
    testing::Values(
        // The 1000-nit peak is 12.5 times SDR white: SDR white itself lands near 0.837 after encoding.
        HdrCase{"White80Peak1000", kGraphicsCapture, 80.0f, 1000.0f},
        // A brighter SDR white (2.5 x 80 nits) leaves less room above it.
        HdrCase{"White200Peak1000", kGraphicsCapture, 200.0f, 1000.0f},
        // A peak no brighter than SDR white: a hue-preserving clip.
        HdrCase{"White80Peak80", kGraphicsCapture, 80.0f, 80.0f},
        // Desktop Duplication tone-maps in its frame processor, with the same curve.
        HdrCase{"DuplicationWhite80Peak1000", kDuplication, 80.0f, 1000.0f},
        HdrCase{"DuplicationWhite200Peak1000", kDuplication, 200.0f, 1000.0f}),
    [](const testing::TestParamInfo<HdrCase>& info) { return std::string(info.param.name); });

}  // namespace
