// The emulated video processor must not be what limits the GPU path: its
// blit at 1080p (same size) and 4K to 1080p (scaled), beside the CPU
// converter, libyuv and libswscale doing the same work in the same run. The
// GPU converter's whole bitmap path (map, row copy, resource copy, blit) is
// measured too. The blit's label says how many threads it shares its rows
// with: `taskset -c 2` measures it on one core, a wider set its scaling.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <libyuv/convert_from_argb.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchGpu.h"
#include "convert/BgraToNv12.h"
#include "convert/D3D11BgraToNv12.h"
#include "emulation/d3d11/RowPool.h"
#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/TextureDescription.h"
#include "platform/Platform.h"
#include "emulation/desktop/SyntheticDesktop.h"

namespace {

using QuenlorNative::ComPtr;

// Rows are packed at width * 4 bytes with no padding, which is why every caller passes that as its
// stride. The last argument to the renderer is the same for all contenders.
std::vector<std::uint8_t> Desktop(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  QuenlorEmulation::RenderDesktopBgra(pixels.data(), width, height, width * 4, 1);
  return pixels;
}

// The converter in its capture configuration: one input view and one blit per frame.
void EmulatedBlit(benchmark::State& state, int inWidth, int inHeight, int outWidth, int outHeight) {
  // Declared first and so destroyed last: the textures, the converter and the device are released
  // while the emulated machine is still in place.
  QuenlorEmulation::ScopedMachine machine(QuenlorBench::MachineWithBenchGpu());
  ComPtr<ID3D11Device> device = QuenlorBench::CreateBenchDevice();
  QuenlorNative::D3D11BgraToNv12 converter;
  if (FAILED(converter.Initialize(device.Get(), inWidth, inHeight, outWidth, outHeight, 60, 1, false))) {
    state.SkipWithError("converter did not initialise");
    return;
  }
  const std::vector<std::uint8_t> pixels = Desktop(inWidth, inHeight);
  const D3D11_TEXTURE2D_DESC desc = QuenlorNative::PlainTextureDescription(
      inWidth, inHeight, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  // The row pitch is 7,680 bytes for a 1920-pixel source; the slice pitch is 0 because a 2D
  // texture has no depth. Direct3D copies the pixels when it creates the texture, before the loop,
  // so the upload is not part of the measured time.
  const D3D11_SUBRESOURCE_DATA data{pixels.data(), static_cast<UINT>(inWidth * 4), 0};
  ComPtr<ID3D11Texture2D> source;
  device->CreateTexture2D(&desc, &data, source.GetAddressOf());
  // The calling thread works on rows beside the pool's workers, hence the + 1: 3 workers are
  // reported as "4 threads".
  state.SetLabel(std::to_string(QuenlorEmulation::RowPoolWorkers() + 1) + " threads");
  for (auto _ : state) {
    ComPtr<ID3D11Texture2D> output;
    if (FAILED(converter.ConvertTexture(source.Get(), output.GetAddressOf()))) {
      // SkipWithError only marks the run as failed and does not leave the loop, so the return has
      // to follow it.
      state.SkipWithError("conversion failed");
      return;
    }
    // Each successful conversion is paired with one release, made while output still holds its
    // reference; that reference drops at the end of the iteration.
    converter.ReleaseSurface(output.Get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EmulatedVideoProcessorBlt_1080p(benchmark::State& state) { EmulatedBlit(state, 1920, 1080, 1920, 1080); }
// Reads 8,294,400 pixels to write 2,073,600, so each output pixel stands for a 2x2 block of the
// source.
void BM_EmulatedVideoProcessorBlt_4KTo1080p(benchmark::State& state) { EmulatedBlit(state, 3840, 2160, 1920, 1080); }

// The bitmap configuration: the host's BGRA through map, copy and blit.
void BM_D3D11BgraToNv12_Convert_1080p(benchmark::State& state) {
  QuenlorEmulation::ScopedMachine machine(QuenlorBench::MachineWithBenchGpu());
  ComPtr<ID3D11Device> device = QuenlorBench::CreateBenchDevice();
  QuenlorNative::D3D11BgraToNv12 converter;
  if (FAILED(converter.Initialize(device.Get(), 1920, 1080, 60, 1))) {
    state.SkipWithError("converter did not initialise");
    return;
  }
  const std::vector<std::uint8_t> pixels = Desktop(1920, 1080);
  for (auto _ : state) {
    ComPtr<ID3D11Texture2D> output;
    // Takes the pixels from system memory on each iteration, so the upload is timed here, unlike
    // in EmulatedBlit, where the source is already a texture.
    if (FAILED(converter.Convert(pixels.data(), 1920 * 4, output.GetAddressOf()))) {
      state.SkipWithError("conversion failed");
      return;
    }
    converter.ReleaseSurface(output.Get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ConvertBgraToNv12_1080p(benchmark::State& state) {
  // One picture is converted over and over, so its 8,294,400 bytes may stay in a large cache
  // between iterations.
  const std::vector<std::uint8_t> pixels = Desktop(1920, 1080);
  std::vector<std::uint8_t> nv12;
  for (auto _ : state) {
    QuenlorNative::ConvertBgraToNv12(pixels.data(), 1920 * 4, 1920, 1080, nv12);
    benchmark::DoNotOptimize(nv12.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Libyuv_ARGBToNV12_1080p(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = Desktop(1920, 1080);
  std::vector<std::uint8_t> nv12(1920 * 1080 * 3 / 2);
  for (auto _ : state) {
    // The UV plane starts right after the 2,073,600 bytes of Y. Its stride is also 1920, since a
    // row holds 960 pairs of two bytes.
    libyuv::ARGBToNV12(pixels.data(), 1920 * 4, nv12.data(), 1920, nv12.data() + 1920 * 1080, 1920, 1920, 1080);
    benchmark::DoNotOptimize(nv12.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Serves both the same-size and the scaled case. The scaler is set up before the loop and freed
// after it, so only sws_scale is timed.
void Swscale(benchmark::State& state, int inWidth, int inHeight, int outWidth, int outHeight) {
  const std::vector<std::uint8_t> pixels = Desktop(inWidth, inHeight);
  // SWS_AREA averages the source area under each output pixel, so going from 4K to 1080p every
  // source pixel contributes.
  SwsContext* scaler = sws_getContext(inWidth, inHeight, AV_PIX_FMT_BGRA, outWidth, outHeight, AV_PIX_FMT_NV12,
                                      SWS_AREA, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  // Sized by the output, not the input: 3,110,400 bytes in both registered cases.
  std::vector<std::uint8_t> nv12(static_cast<std::size_t>(outWidth) * outHeight * 3 / 2);
  const std::uint8_t* sourcePlanes[] = {pixels.data()};
  const int sourceStrides[] = {inWidth * 4};
  std::uint8_t* planes[] = {nv12.data(), nv12.data() + static_cast<std::size_t>(outWidth) * outHeight};
  const int strides[] = {outWidth, outWidth};
  for (auto _ : state) {
    sws_scale(scaler, sourcePlanes, sourceStrides, 0, inHeight, planes, strides);
    benchmark::DoNotOptimize(nv12.data());
  }
  sws_freeContext(scaler);
  state.SetItemsProcessed(state.iterations());
}

void BM_Swscale_1080p(benchmark::State& state) { Swscale(state, 1920, 1080, 1920, 1080); }
void BM_Swscale_4KTo1080p(benchmark::State& state) { Swscale(state, 3840, 2160, 1920, 1080); }

// Wall time, because the blit shares its rows with other threads and the default clock counts only
// the CPU time of the benchmark's own thread. The CPU peers use it too, so that all rows of the
// report compare.
BENCHMARK(BM_EmulatedVideoProcessorBlt_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_D3D11BgraToNv12_Convert_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertBgraToNv12_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libyuv_ARGBToNV12_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swscale_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmulatedVideoProcessorBlt_4KTo1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swscale_4KTo1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
