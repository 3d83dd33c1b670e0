// BGRA to NV12 on one thread, on fresh frames (a pool larger than the
// last-level cache, as a host hands over new bitmaps), against libyuv and
// libswscale on the same frames. The converter runs on the path chosen for
// this processor; the baseline path is what a processor without AVX2 gets.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/convert_from_argb.h>

#include "convert/BgraToNv12.h"

namespace {

constexpr std::size_t kPoolBytes = 160u << 20;  // well above a 32 MiB last-level cache

// A ring of random frames, filled once in the constructor and only read afterwards. Handing them
// out in turn puts the whole pool between two uses of the same frame.
struct FramePool {
  int width;
  int height;
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t next = 0;

  FramePool(int frameWidth, int frameHeight) : width(frameWidth), height(frameHeight) {
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
    // At 1920x1080 a frame is 8,294,400 bytes, so 167,772,160 / 8,294,400 gives 20 frames; at
    // 3840x2160 it is 33,177,600 bytes and gives 5. The minimum of 4 takes over once a frame
    // exceeds a quarter of the pool size.
    const std::size_t count = std::max<std::size_t>(4, kPoolBytes / frameBytes);
    std::mt19937 generator(3);
    for (std::size_t index = 0; index < count; ++index) {
      std::vector<std::uint8_t>& frame = frames.emplace_back(frameBytes);
      for (auto& byte : frame) byte = static_cast<std::uint8_t>(generator());
    }
  }
  // The pool keeps ownership, and the pointer stays valid because frames does not change after
  // construction. With 5 frames the index runs 0, 1, 2, 3, 4, 0.
  const std::uint8_t* Next() {
    const std::uint8_t* frame = frames[next].data();
    next = (next + 1) % frames.size();
    return frame;
  }
};

// The first call builds both pools, about 332 MB together, so callers make it before their timed
// loop. Any width but 1920 gets the 3840x2160 frames: a new entry in Sizes needs its own pool
// here.
FramePool& Pool(int width) {
  static FramePool hd(1920, 1080);
  static FramePool uhd(3840, 2160);
  return width == 1920 ? hd : uhd;
}

// Called after the timed loop, when the iteration count is final. Bytes are those of the BGRA
// input, not of the NV12 output.
void SetFrameCounters(benchmark::State& state, int width, int height) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width) * height * 4);
}

void BM_Quenlor_ConvertBgraToNv12(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  FramePool& pool = Pool(width);
  std::vector<std::uint8_t> nv12;
  state.SetLabel(QuenlorNative::Internal::CpuPathName(QuenlorNative::Internal::SelectedCpuPath()));
  for (auto _ : state) {
    QuenlorNative::ConvertBgraToNv12(pool.Next(), width * 4, width, height, nv12);
    benchmark::DoNotOptimize(nv12.data());
  }
  SetFrameCounters(state, width, height);
}

void BM_Quenlor_ConvertBgraToNv12_Baseline(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  FramePool& pool = Pool(width);
  std::vector<std::uint8_t> nv12;
  for (auto _ : state) {
    QuenlorNative::Internal::ConvertBgraToNv12On(QuenlorNative::Internal::CpuPath::Baseline, pool.Next(), width * 4,
                                                 width, height, nv12);
    benchmark::DoNotOptimize(nv12.data());
  }
  SetFrameCounters(state, width, height);
}

void BM_Libyuv_ARGBToNV12(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  FramePool& pool = Pool(width);
  // A full-size Y plane, then interleaved UV at half the height: 2,073,600 + 1,036,800 = 3,110,400
  // bytes at 1080p.
  std::vector<std::uint8_t> nv12(static_cast<std::size_t>(width) * height * 3 / 2);
  for (auto _ : state) {
    // libyuv's ARGB is B, G, R, A in memory, so the pool's frames fit as they are.
    libyuv::ARGBToNV12(pool.Next(), width * 4, nv12.data(), width, nv12.data() + width * height, width, width, height);
    benchmark::DoNotOptimize(nv12.data());
  }
  SetFrameCounters(state, width, height);
}

void BM_Swscale_BgraToNv12Bt709(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  FramePool& pool = Pool(width);
  SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_NV12, SWS_BILINEAR,
                                       nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range RGB in, limited-range BT.709 out. Brightness 0 and 1 << 16, which is 1.0 in 16.16
  // fixed point, leave the picture unadjusted.
  sws_setColorspaceDetails(context, bt709, /*srcRange=*/1, bt709, /*dstRange=*/0, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> nv12(static_cast<std::size_t>(width) * height * 3 / 2);
  std::uint8_t* planes[4] = {nv12.data(), nv12.data() + width * height, nullptr, nullptr};
  const int strides[4] = {width, width, 0, 0};
  for (auto _ : state) {
    const std::uint8_t* source[4] = {pool.Next(), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {width * 4, 0, 0, 0};
    sws_scale(context, source, sourceStrides, 0, height, planes, strides);
    benchmark::DoNotOptimize(nv12.data());
  }
  sws_freeContext(context);
  SetFrameCounters(state, width, height);
}

// Each pair arrives in the benchmarks as range(0), the width, and range(1), the height.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Quenlor_ConvertBgraToNv12)->Apply(Sizes);
BENCHMARK(BM_Quenlor_ConvertBgraToNv12_Baseline)->Apply(Sizes);
BENCHMARK(BM_Libyuv_ARGBToNV12)->Apply(Sizes);
BENCHMARK(BM_Swscale_BgraToNv12Bt709)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
