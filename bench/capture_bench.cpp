// Desktop Duplication polls at 1080p on the emulated GPU: a changed desktop
// (acquire, copy into the frame texture, cursor, release), the same on an
// HDR monitor (16-bit float scRGB tone-mapped by the pixel shader, drawn on
// Vulkan's CPU driver, before the copy) and a static one (one acquire that
// times out). The emulation renders each changed desktop
// picture inside AcquireNextFrame, as a compositor would; a plain copy of a
// 1080p BGRA frame runs beside them as the reference for one frame's copy.
// The frame processor alone on a 16-bit float image already on the GPU
// shows the system's share of an HDR frame, without the compositor's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/BenchGpu.h"
#include "capture/DesktopDuplicationCapture.h"
#include "capture/DesktopFrameProcessor.h"
#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/shaders/ShaderRuntime.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace {

using QuenlorNative::ComPtr;

QuenlorEmulation::MachineDescription GpuMachine(bool hdr) {
  QuenlorEmulation::MonitorDescription monitor;
  monitor.deviceName = L"\\\\.\\DISPLAY1";
  monitor.desktopFramePeriodMs = 0;
  // As the hdr-monitor machine: SDR white at 200 nits, a 1000-nit peak.
  monitor.hdr = hdr;
  monitor.sdrWhiteNits = 200.0f;
  monitor.peakLuminanceNits = 1000.0f;
  return QuenlorBench::MachineWithBenchGpu(monitor);
}

void Poll(benchmark::State& state, bool changing, bool hdr = false) {
  QuenlorEmulation::ScopedMachine machine(GpuMachine(hdr));
  machine->Clock().Set(1'000'000);
  ComPtr<ID3D11Device> device = QuenlorBench::CreateBenchDevice();
  QuenlorNative::DesktopDuplicationCapture capture;
  if (FAILED(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)))) {
    state.SkipWithError("Initialize failed");
    return;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ComPtr<ID3D11Texture2D> first;
  capture.TryGetNextFrame(first.GetAddressOf(), &width, &height);
  if (capture.IsHdrToneMapped() != hdr) {
    state.SkipWithError("the first frame was not processed as expected");
    return;
  }
  const std::uint64_t pipelinesBefore = QuenlorEmulation::PipelinesBuilt();
  const std::uint64_t inPlaceBefore = QuenlorEmulation::DrawsInPlace();
  for (auto _ : state) {
    if (changing) machine->Monitors().ChangeDesktop(0, 1'000'000);
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT hr = capture.TryGetNextFrame(texture.GetAddressOf(), &width, &height);
    if (hr != (changing ? S_OK : S_FALSE)) {
      state.SkipWithError("unexpected poll result");
      break;
    }
    benchmark::DoNotOptimize(texture.Get());
  }
  if (hdr) {
    QuenlorBench::LabelDrawingThreads(state);
    // The tone mapper's pipeline is built once, at the first frame.
    state.counters["pipelines built per frame"] = benchmark::Counter(
        static_cast<double>(QuenlorEmulation::PipelinesBuilt() - pipelinesBefore), benchmark::Counter::kAvgIterations);
    // The tone mapper's output texture is drawn where it is, with no copies.
    state.counters["draws in place per frame"] = benchmark::Counter(
        static_cast<double>(QuenlorEmulation::DrawsInPlace() - inPlaceBefore), benchmark::Counter::kAvgIterations);
  }
}

void BM_DuplicationChangedDesktop1080p(benchmark::State& state) { Poll(state, true); }
void BM_DuplicationChangedHdrDesktop1080p(benchmark::State& state) { Poll(state, true, true); }
void BM_DuplicationStaticDesktopPoll(benchmark::State& state) { Poll(state, false); }

// The system's own share of an HDR frame: the frame processor on a 1080p
// 16-bit float desktop image already on the GPU (copy into the tone mapper,
// the draw, copy into the GDI-compatible frame texture).
void BM_HdrFrameProcessing1080p(benchmark::State& state) {
  QuenlorEmulation::ScopedMachine machine(GpuMachine(true));
  ComPtr<ID3D11Device> device = QuenlorBench::CreateBenchDevice();
  std::vector<std::uint8_t> scRgb(1920 * 1080 * 8);
  QuenlorEmulation::RenderDesktopScRgb(scRgb.data(), 1920, 1080, 1920 * 8, /*frame=*/0, /*sdrWhiteNits=*/200.0f);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = 1920;
  desc.Height = 1080;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  const D3D11_SUBRESOURCE_DATA data{scRgb.data(), 1920 * 8, 0};
  ComPtr<ID3D11Texture2D> source;
  device->CreateTexture2D(&desc, &data, source.GetAddressOf());
  QuenlorNative::DesktopFrameProcessor processor;
  const QuenlorNative::MonitorColorInfo hdr{true, 2.5f, 1000.0f};
  for (auto _ : state) {
    if (FAILED(processor.Process(source.Get(), hdr))) {
      state.SkipWithError("Process failed");
      break;
    }
    benchmark::DoNotOptimize(processor.Texture());
  }
  QuenlorBench::LabelDrawingThreads(state);
}

void BM_ReferenceFrameCopy1080p(benchmark::State& state) {
  std::vector<std::uint8_t> source(1920 * 1080 * 4, 90);
  std::vector<std::uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
  }
}

BENCHMARK(BM_DuplicationChangedDesktop1080p)->Unit(benchmark::kMillisecond);
// Wall time: the shader runs on the CPU driver's own threads.
BENCHMARK(BM_DuplicationChangedHdrDesktop1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HdrFrameProcessing1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DuplicationStaticDesktopPoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceFrameCopy1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
