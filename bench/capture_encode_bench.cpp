// The encoder capturing its own monitor at 1080p through the facade, on the
// `default` machine (capture, GPU conversion, asynchronous hardware encode):
// a changing synthetic desktop and a changing X screen (an Xvfb of the
// benchmark's own), beside the same encoder fed the same kind of desktop as
// BGRA bitmaps from host memory; a static desktop (the cost of a call with
// nothing new, and the bytes a second of a still stream); and the time from
// drawing into the X screen to the sink receiving the frame that shows it,
// under load and for one change on a still screen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulation/desktop/MonitorDesktop.h"
#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/machine/VirtualMachine.h"
#include "facade/Encoder.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would clobber names above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using QuenlorEmulation::MachineDescription;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr float kFps = 60.0f;
constexpr std::int32_t kBitrate = 8000000;
constexpr std::int32_t kSFalse = 1;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The median and the 99th percentile of `samples` (in milliseconds) as counters.
void ReportPercentiles(benchmark::State& state, std::vector<double> samples, const std::string& prefix = "") {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters[prefix + "median_ms"] = samples[samples.size() / 2];
  state.counters[prefix + "p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The default machine; its monitor's synthetic desktop moves on one picture
// per `desktopFramePeriodMs` of the machine's clock (0: still). With
// `duplication` the system is a build from before Windows Graphics Capture,
// so that Desktop Duplication captures.
MachineDescription SyntheticMachine(std::uint32_t desktopFramePeriodMs, bool duplication = false) {
  MachineDescription machine = MachineDescription::Default();
  machine.adapters.front().outputs.front().desktopFramePeriodMs = desktopFramePeriodMs;
  if (duplication) machine.osVersion.build = 17763;
  return machine;
}

// One 1080p Xvfb for the whole run, and a connection that draws on it.
class XScreen {
 public:
  static XScreen* Get(benchmark::State& state) {
    static XScreen screen;
    if (!screen.whyNot_.empty()) {
      state.SkipWithError(screen.whyNot_.c_str());
      return nullptr;
    }
    return &screen;
  }
  const std::string& DisplayName() const { return server_.DisplayName(); }
  void Fill(unsigned long rgb, int x, int y, int width, int height) {
    XSetForeground(painter_, gc_, rgb);
    XFillRectangle(painter_, DefaultRootWindow(painter_), gc_, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XSync(painter_, False);  // drawn by the time the capture looks
  }

 private:
  XScreen() {
    if (!QuenlorTest::XvfbServer::Installed()) {
      whyNot_ = "Xvfb is not installed";
    } else if (server_.Start(kWidth, kHeight, whyNot_)) {
      painter_ = XOpenDisplay(server_.DisplayName().c_str());
      if (painter_ == nullptr) whyNot_ = "cannot open " + server_.DisplayName();
    }
    if (painter_ != nullptr) {
      gc_ = XCreateGC(painter_, DefaultRootWindow(painter_), 0, nullptr);
      Fill(0x204060, 0, 0, kWidth, kHeight);
    }
  }
  QuenlorTest::XvfbServer server_;
  Display* painter_ = nullptr;
  GC gc_{};
  std::string whyNot_;
};

// The default machine with its monitor showing the benchmark's X screen;
// its hardware encoders keep `heldPictures` encoded pictures back.
std::unique_ptr<QuenlorEmulation::ScopedMachine> X11Machine(benchmark::State& state, XScreen& screen,
                                                            std::uint32_t heldPictures = 0) {
  MachineDescription description = MachineDescription::Default();
  for (QuenlorEmulation::EncoderDescription& encoder : description.encoders) {
    if (encoder.hardware) encoder.behaviour.heldPictures = heldPictures;
  }
  std::string whyNot;
  if (!QuenlorEmulation::ShowX11ScreenOnEveryMonitor(description, screen.DisplayName(), whyNot)) {
    state.SkipWithError(whyNot.c_str());
    return nullptr;
  }
  return std::make_unique<QuenlorEmulation::ScopedMachine>(std::move(description));
}

// An encoder set up to capture the machine's first monitor; what its sink
// received, and when.
struct CapturingEncoder {
  Quenlor::Encoder encoder;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::vector<Clock::time_point> deliveries;  // when each frame reached the sink (kept when `timeDeliveries`)
  bool timeDeliveries = false;

  bool Start(benchmark::State& state, QuenlorEmulation::VirtualMachine& machine, float keyFrameSeconds = 2.0f) {
    encoder.Setup(
        kWidth, kHeight, kBitrate, kFps, keyFrameSeconds,
        [this](std::vector<std::uint8_t>, std::int32_t length, Quenlor::Encoder::FrameType) {
          ++frames;
          bytes += static_cast<std::uint64_t>(length);
          if (timeDeliveries) deliveries.push_back(Clock::now());
        },
        machine.MonitorHandle(0, 0));
    if (!encoder.IsNativeCaptureActive()) {
      state.SkipWithError(("native capture is off: " + Narrow(encoder.LastError())).c_str());
      return false;
    }
    state.SetLabel(Narrow(encoder.CaptureBackend()) + ", " + Narrow(encoder.EncoderName()));
    return true;
  }
  bool Failed(benchmark::State& state, std::int32_t result) {
    if (result >= 0) return false;
    state.SkipWithError(("EncodeCapturedFrame failed: " + Narrow(encoder.LastError())).c_str());
    return true;
  }
};

// A changing synthetic desktop: the machine's clock moves one desktop
// picture between calls, so that every poll finds a new frame. Argument:
// 0 for the default machine's backend, 1 for Desktop Duplication.
void BM_Quenlor_CaptureEncodeSynthetic1080p(benchmark::State& state) {
  QuenlorEmulation::ScopedMachine machine(SyntheticMachine(/*desktopFramePeriodMs=*/16, state.range(0) == 1));
  machine->Clock().Set(1'000'000);
  CapturingEncoder capturing;
  if (!capturing.Start(state, *machine)) return;
  std::vector<double> calls;
  std::int64_t captured = 0;
  for (auto _ : state) {
    machine->Clock().Advance(16);
    const Clock::time_point start = Clock::now();
    const std::int32_t result = capturing.encoder.EncodeCapturedFrame();
    calls.push_back(Milliseconds(Clock::now() - start));
    if (capturing.Failed(state, result)) return;
    captured += result == kSFalse ? 0 : 1;
  }
  ReportPercentiles(state, calls);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(captured), benchmark::Counter::kIsRate);
  state.counters["captured_share"] = static_cast<double>(captured) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Quenlor_CaptureEncodeSynthetic1080p)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The peer: the same encoder on the same machine fed the synthetic desktop
// as host bitmaps (rendered ahead, more than the last-level cache holds).
void BM_Peer_EncodeHostBgra1080p(benchmark::State& state) {
  QuenlorEmulation::ScopedMachine machine(SyntheticMachine(/*desktopFramePeriodMs=*/16));
  std::vector<Quenlor::BgraBitmap> bitmaps;
  for (int index = 0; index < 16; ++index) {
    Quenlor::BgraBitmap& bitmap = bitmaps.emplace_back(kWidth, kHeight);
    QuenlorEmulation::RenderDesktopBgra(bitmap.Pixels(), kWidth, kHeight, bitmap.Stride(), index);
  }
  Quenlor::Encoder encoder;
  encoder.Setup(kWidth, kHeight, kBitrate, kFps, 2.0f, [](std::vector<std::uint8_t>, std::int32_t, auto) {});
  std::vector<double> calls;
  std::size_t next = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::int32_t result = encoder.Encode(&bitmaps[next++ % bitmaps.size()]);
    calls.push_back(Milliseconds(Clock::now() - start));
    if (result < 0) {
      state.SkipWithError(("Encode failed: " + Narrow(encoder.LastError())).c_str());
      return;
    }
  }
  ReportPercentiles(state, calls);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(Narrow(encoder.EncoderName()));
}
BENCHMARK(BM_Peer_EncodeHostBgra1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A changing X screen: a rectangle moves between calls (its drawing is not
// timed). Wall time: the X server's work is part of the capture.
void BM_Quenlor_CaptureEncodeX11_1080p(benchmark::State& state) {
  XScreen* screen = XScreen::Get(state);
  if (screen == nullptr) return;
  auto machine = X11Machine(state, *screen);
  if (machine == nullptr) return;
  CapturingEncoder capturing;
  if (!capturing.Start(state, **machine)) return;
  std::vector<double> calls;
  std::int64_t captured = 0;
  double timed = 0;
  int step = 0;
  for (auto _ : state) {
    const int x = (step * 37) % (kWidth - 200);
    screen->Fill(step % 2 == 0 ? 0xe0c040 : 0x40c0e0, x, 300 + (step * 11) % 400, 200, 150);
    ++step;
    const Clock::time_point start = Clock::now();
    const std::int32_t result = capturing.encoder.EncodeCapturedFrame();
    const double call = Milliseconds(Clock::now() - start);
    state.SetIterationTime(call / 1000.0);
    calls.push_back(call);
    timed += call;
    if (capturing.Failed(state, result)) return;
    captured += result == kSFalse ? 0 : 1;
  }
  ReportPercentiles(state, calls);
  state.counters["fps"] = timed > 0 ? static_cast<double>(captured) * 1000.0 / timed : 0.0;
  state.counters["captured_share"] = static_cast<double>(captured) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Quenlor_CaptureEncodeX11_1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// A static desktop: after the first frame every call finds nothing new and
// only drains the encoder (the manual clock stands still, so the once-a-second
// repeat never comes). Argument: the backend, as above.
void BM_Quenlor_StaticDesktopCall(benchmark::State& state) {
  QuenlorEmulation::ScopedMachine machine(SyntheticMachine(/*desktopFramePeriodMs=*/0, state.range(0) == 1));
  machine->Clock().Set(1'000'000);
  CapturingEncoder capturing;
  if (!capturing.Start(state, *machine)) return;
  if (capturing.Failed(state, capturing.encoder.EncodeCapturedFrame())) return;
  std::int64_t empty = 0;
  for (auto _ : state) {
    const std::int32_t result = capturing.encoder.EncodeCapturedFrame();
    if (capturing.Failed(state, result)) return;
    empty += result == kSFalse ? 1 : 0;
  }
  state.counters["s_false_share"] = static_cast<double>(empty) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Quenlor_StaticDesktopCall)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The bytes a second of a still stream polled at 60 frames a second: one
// iteration is one second of the machine's clock, in which the desktop
// repeats its picture once. Argument: the key-frame interval in seconds
// (0: only the first frame is a key frame).
void BM_Quenlor_StaticStreamBytesPerSecond(benchmark::State& state) {
  QuenlorEmulation::ScopedMachine machine(SyntheticMachine(/*desktopFramePeriodMs=*/0));
  machine->Clock().Set(1'000'000);
  CapturingEncoder capturing;
  if (!capturing.Start(state, *machine, static_cast<float>(state.range(0)))) return;
  // The first seconds: the first key frame and the encoder's start.
  for (int call = 0; call < 120; ++call) {
    machine->Clock().Advance(1000 / 60);
    if (capturing.Failed(state, capturing.encoder.EncodeCapturedFrame())) return;
  }
  const std::uint64_t bytesBefore = capturing.bytes;
  const std::uint64_t framesBefore = capturing.frames;
  std::int64_t seconds = 0;
  for (auto _ : state) {
    for (int call = 0; call < 60; ++call) {
      // 60 calls of 16 or 17 ms: exactly 1000 ms of the machine's clock.
      machine->Clock().Advance(call % 3 == 2 ? 16 : 17);
      if (capturing.Failed(state, capturing.encoder.EncodeCapturedFrame())) return;
    }
    ++seconds;
  }
  state.counters["stream_bytes_per_second"] =
      static_cast<double>(capturing.bytes - bytesBefore) / static_cast<double>(seconds);
  state.counters["frames_per_second"] =
      static_cast<double>(capturing.frames - framesBefore) / static_cast<double>(seconds);
}
BENCHMARK(BM_Quenlor_StaticStreamBytesPerSecond)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// From drawing into the X screen to the sink receiving the frame that shows
// it. The hardware encoder works one picture behind the host, as drivers do:
// a captured frame comes out when the next one goes in. Argument: the pace of
// the changes in frames per second (a new drawing each frame interval), or 0
// for changes drawn back to back, which leaves the pipeline's own time.
void BM_Quenlor_X11DrawToSinkLatency(benchmark::State& state) {
  XScreen* screen = XScreen::Get(state);
  if (screen == nullptr) return;
  auto machine = X11Machine(state, *screen);
  if (machine == nullptr) return;
  CapturingEncoder capturing;
  capturing.timeDeliveries = true;
  if (!capturing.Start(state, **machine)) return;
  const auto interval = state.range(0) > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                 1.0 / static_cast<double>(state.range(0))))
                                           : Clock::duration::zero();
  std::vector<double> latencies;
  std::vector<Clock::time_point> drawn;  // when the picture of each submitted frame was drawn
  Clock::time_point nextDrawing = Clock::now();
  int step = 0;
  for (auto _ : state) {
    std::this_thread::sleep_until(nextDrawing);
    nextDrawing += interval;
    const Clock::time_point drawing = Clock::now();
    screen->Fill(step % 2 == 0 ? 0xff2020 : 0x20ff20, (step * 53) % (kWidth - 64), (step * 29) % (kHeight - 64), 64,
                 64);
    ++step;
    // Poll until the frame with the drawing is submitted; the drawings of
    // earlier frames come out of the sink on the way.
    for (;;) {
      const std::size_t deliveredBefore = capturing.deliveries.size();
      const std::int32_t result = capturing.encoder.EncodeCapturedFrame();
      if (capturing.Failed(state, result)) return;
      // Frames come out in the order they went in, none dropped.
      for (std::size_t frame = deliveredBefore; frame < capturing.deliveries.size() && frame < drawn.size(); ++frame) {
        latencies.push_back(Milliseconds(capturing.deliveries[frame] - drawn[frame]));
      }
      if (result != kSFalse) {
        drawn.push_back(drawing);
        break;
      }
    }
  }
  ReportPercentiles(state, latencies, "latency_");
  state.counters["frames"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_Quenlor_X11DrawToSinkLatency)->Arg(60)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// One change on a still X screen: after more than a second without any, a
// rectangle is drawn, and the host, polling at 60 Hz, waits for the sink to
// receive the access unit of the frame that shows it. Argument: pictures the
// hardware encoder keeps back. 0 is a low-latency driver; 1 is the baseline,
// an encoder that hands a picture out only when it takes the next, so that
// on a still desktop the change waits for the once-a-second repeat. The
// change is drawn just after a poll, so the figure holds a whole interval.
void BM_Quenlor_X11IsolatedChangeToSinkLatency(benchmark::State& state) {
  XScreen* screen = XScreen::Get(state);
  if (screen == nullptr) return;
  auto machine = X11Machine(state, *screen, static_cast<std::uint32_t>(state.range(0)));
  if (machine == nullptr) return;
  CapturingEncoder capturing;
  capturing.timeDeliveries = true;
  if (!capturing.Start(state, **machine)) return;
  const auto pollInterval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60.0));
  // Between two of the once-a-second repeats, so that the frame after the
  // drawing is the one that shows it.
  const auto stillness = std::chrono::milliseconds(1250);
  Clock::time_point nextPoll = Clock::now();
  std::size_t submitted = 0;
  // One poll on the 60 Hz grid; false when the call failed.
  const auto poll = [&] {
    std::this_thread::sleep_until(nextPoll);
    nextPoll = std::max(nextPoll + pollInterval, Clock::now());
    const std::int32_t result = capturing.encoder.EncodeCapturedFrame();
    if (capturing.Failed(state, result)) return false;
    submitted += result == kSFalse ? 0 : 1;
    return true;
  };
  std::vector<double> latencies;
  int step = 0;
  for (auto _ : state) {
    const Clock::time_point stillUntil = Clock::now() + stillness;
    while (Clock::now() < stillUntil) {
      if (!poll()) return;
    }
    const Clock::time_point drawing = Clock::now();
    screen->Fill(step % 2 == 0 ? 0xff2020 : 0x20ff20, (step * 53) % (kWidth - 64), (step * 29) % (kHeight - 64), 64,
                 64);
    ++step;
    // Frames come out in the order they went in, none dropped: the change's
    // access unit is the sink's delivery with the index of its submission.
    const std::size_t changed = submitted;
    while (capturing.deliveries.size() <= changed) {
      if (!poll()) return;
    }
    latencies.push_back(Milliseconds(capturing.deliveries[changed] - drawing));
  }
  ReportPercentiles(state, latencies, "latency_");
}
BENCHMARK(BM_Quenlor_X11IsolatedChangeToSinkLatency)
    ->ArgName("heldPictures")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
