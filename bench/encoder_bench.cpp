// 1080p host bitmaps through the facade, on the `default` machine (GPU
// conversion, asynchronous hardware encoder) and on `software-only` (CPU
// conversion, synchronous software encoder), against the same work done
// directly (the CPU converter and libx264 with the emulated encoder's own
// settings, each output copied out), on the same frames; `default` once more
// with hardware encodes that take no time, for the call's own cost; per-call latency;
// and the resident memory of a long run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "convert/BgraToNv12.h"
#include "emulation/machine/NamedMachines.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/encoders/X264Session.h"
#include "facade/Encoder.h"
#include "emulation/desktop/SyntheticDesktop.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr std::uint32_t kBitrate = 8000000;

// Rendered ahead so that drawing is not measured; more than the last-level cache holds.
const std::vector<Quenlor::BgraBitmap>& Frames(int width, int height) {
  // The cache holds one size at a time, told apart by width alone, which is enough for the 1920
  // and 1280 used here. Asking for another width destroys the old bitmaps, so pointers to them
  // must not outlive that call.
  static std::vector<Quenlor::BgraBitmap> frames;
  if (frames.empty() || frames.front().Width() != width) {
    frames.clear();
    for (int index = 0; index < 16; ++index) {
      // The reference is good only until the next emplace_back, which may reallocate the vector;
      // drawing therefore finishes within the same pass.
      Quenlor::BgraBitmap& bitmap = frames.emplace_back(width, height);
      QuenlorEmulation::RenderDesktopBgra(bitmap.Pixels(), width, height, bitmap.Stride(), index * 3);
    }
  }
  return frames;
}

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  // The first two fields of statm are total and resident size, both in pages. If the file can't be
  // read, the result is 0.
  statm >> pages >> resident;
  // Takes a page as 4 KiB: 25600 resident pages give 104857600 bytes, or 100 MiB.
  return resident * 4096;
}

// Cuts each wide character to one char, so only ASCII text comes through unchanged.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// "gpu" or "cpu", as the diagnostic line says.
std::string Conversion(const Quenlor::Encoder& encoder) {
  const std::wstring state = encoder.DiagnosticState();
  const auto at = state.find(L"conversion=");
  // Skips the 11 characters of "conversion=" and keeps the next three; a state without that key
  // gives "?".
  return at == std::wstring::npos ? "?" : Narrow(state.substr(at + 11, 3));
}

// With `waitedEncode` false the hardware encoders take no time of their own,
// which leaves the call's own cost beside the encode it waits for.
void BM_Facade_Encode1080p(benchmark::State& state, const char* machineName, bool waitedEncode) {
  QuenlorEmulation::MachineDescription description = *QuenlorEmulation::FindNamedMachine(machineName);
  for (QuenlorEmulation::EncoderDescription& encoder : description.encoders) {
    if (!waitedEncode && encoder.hardware) encoder.behaviour.encodeMicrosecondsAt1080p = 0;
  }
  QuenlorEmulation::ScopedMachine machine(std::move(description));
  auto& frames = const_cast<std::vector<Quenlor::BgraBitmap>&>(Frames(kWidth, kHeight));
  Quenlor::Encoder encoder;
  std::size_t bytes = 0;
  encoder.Setup(kWidth, kHeight, kBitrate, kFps, 2.0f,
                [&](std::vector<std::uint8_t>, std::int32_t length, Quenlor::Encoder::FrameType) { bytes += length; });
  std::vector<double> milliseconds;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    encoder.Encode(&frames[next++ % frames.size()]);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["p99_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.SetLabel(Narrow(encoder.EncoderName()) + ", conversion=" + Conversion(encoder));
}

// The same pipeline without the library around it.
void BM_Direct_ConvertAndX264_1080p(benchmark::State& state) {
  auto& frames = const_cast<std::vector<Quenlor::BgraBitmap>&>(Frames(kWidth, kHeight));
  QuenlorEmulation::X264Settings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.frameRateNumerator = kFps;
  settings.rateControlMode = 1;  // what the engine picks first: peak-constrained VBR
  settings.meanBitrate = kBitrate / 2;
  settings.maxBitrate = kBitrate;
  settings.gopSize = 2 * kFps;
  settings.sliceMacroblocks = ((kHeight + 15) / 16) * ((kWidth + 15) / 16);
  QuenlorEmulation::X264Session session;
  session.Configure(settings);
  std::vector<std::uint8_t> nv12;
  std::vector<std::uint8_t> delivered;
  QuenlorEmulation::EncodedPicture picture;
  std::size_t next = 0;
  std::int64_t pts = 0;
  for (auto _ : state) {
    Quenlor::BgraBitmap& bitmap = frames[next++ % frames.size()];
    QuenlorNative::ConvertBgraToNv12(bitmap.Pixels(), bitmap.Stride(), kWidth, kHeight, nv12);
    session.Encode(nv12.data(), nv12.data() + kWidth * kHeight, kWidth, pts,
                   pts == 0 ? QuenlorEmulation::PictureRequest::Idr : QuenlorEmulation::PictureRequest::Automatic,
                   picture);
    ++pts;
    delivered.assign(picture.data.begin(), picture.data.end());
    benchmark::DoNotOptimize(delivered.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Resident memory after the first hundred frames and after ten thousand.
void BM_Facade_ResidentMemory10000Frames720p(benchmark::State& state, const char* machineName) {
  QuenlorEmulation::ScopedMachine machine(*QuenlorEmulation::FindNamedMachine(machineName));
  constexpr int kWidth720 = 1280;
  constexpr int kHeight720 = 720;
  // The width differs from the 1080p runs, so the cached frames are replaced here, before timing
  // and before the first memory reading.
  auto& frames = const_cast<std::vector<Quenlor::BgraBitmap>&>(Frames(kWidth720, kHeight720));
  for (auto _ : state) {
    // Created inside the loop, so the reported time covers setup, all 10000 frames and the memory
    // readings.
    Quenlor::Encoder encoder;
    encoder.Setup(kWidth720, kHeight720, kBitrate, kFps, 2.0f,
                  [](std::vector<std::uint8_t>, std::int32_t, Quenlor::Encoder::FrameType) {});
    std::size_t afterHundred = 0;
    std::size_t highest = 0;
    for (int frame = 0; frame < 10000; ++frame) {
      encoder.Encode(&frames[frame % frames.size()]);
      // Frame 99 is the hundredth; starting here keeps the start-up growth out of the comparison.
      if (frame == 99) afterHundred = ResidentBytes();
      if (frame >= 99) highest = std::max(highest, ResidentBytes());
    }
    state.counters["rss_after_100_MiB"] = static_cast<double>(afterHundred) / (1 << 20);
    state.counters["rss_highest_MiB"] = static_cast<double>(highest) / (1 << 20);
    // Read while the encoder is still alive, so whatever it holds is counted.
    state.counters["rss_end_MiB"] = static_cast<double>(ResidentBytes()) / (1 << 20);
    state.SetLabel(Narrow(encoder.EncoderName()) + ", conversion=" + Conversion(encoder));
  }
}

// Real time: the hardware encoder works on a thread of its own.
BENCHMARK_CAPTURE(BM_Facade_Encode1080p, default_gpu_hardware, "default", true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Facade_Encode1080p, default_gpu_hardware_without_encode_time, "default", false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Facade_Encode1080p, software_only_cpu_software, "software-only", true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5)
    ->UseRealTime();
BENCHMARK(BM_Direct_ConvertAndX264_1080p)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK_CAPTURE(BM_Facade_ResidentMemory10000Frames720p, default_gpu_hardware, "default")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Facade_ResidentMemory10000Frames720p, software_only_cpu_software, "software-only")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
