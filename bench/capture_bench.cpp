// Desktop Duplication polls at 1080p on the emulated GPU: a changed desktop
// (acquire, copy into the frame texture, cursor, release) and a static one
// (one acquire that times out). The emulation renders each changed desktop
// picture inside AcquireNextFrame, as a compositor would; a plain copy of a
// 1080p BGRA frame runs beside them as the reference for one frame's copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "capture/DesktopDuplicationCapture.h"
#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace {

using QuenlorNative::ComPtr;

QuenlorEmulation::MachineDescription GpuMachine() {
  QuenlorEmulation::MachineDescription machine = QuenlorEmulation::MachineDescription::Default();
  QuenlorEmulation::AdapterDescription gpu;
  gpu.description = L"Benchmark GPU";
  gpu.vendorId = 0x10DE;
  gpu.luid = LUID{0xBE, 0};
  QuenlorEmulation::MonitorDescription monitor;
  monitor.deviceName = L"\\\\.\\DISPLAY1";
  monitor.desktopFramePeriodMs = 0;
  gpu.outputs.push_back(monitor);
  machine.adapters.insert(machine.adapters.begin(), gpu);
  return machine;
}

ComPtr<ID3D11Device> CreateDevice() {
  ComPtr<IDXGIFactory1> factory;
  CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf()));
  ComPtr<IDXGIAdapter1> adapter;
  factory->EnumAdapters1(0, adapter.GetAddressOf());
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  ComPtr<ID3D11Device> device;
  D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                    D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, &level, 1, D3D11_SDK_VERSION,
                    device.GetAddressOf(), nullptr, nullptr);
  return device;
}

void Poll(benchmark::State& state, bool changing) {
  QuenlorEmulation::ScopedMachine machine(GpuMachine());
  machine->Clock().Set(1'000'000);
  ComPtr<ID3D11Device> device = CreateDevice();
  QuenlorNative::DesktopDuplicationCapture capture;
  if (FAILED(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)))) {
    state.SkipWithError("Initialize failed");
    return;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ComPtr<ID3D11Texture2D> first;
  capture.TryGetNextFrame(first.GetAddressOf(), &width, &height);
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
}

void BM_DuplicationChangedDesktop1080p(benchmark::State& state) { Poll(state, true); }
void BM_DuplicationStaticDesktopPoll(benchmark::State& state) { Poll(state, false); }

void BM_ReferenceFrameCopy1080p(benchmark::State& state) {
  std::vector<std::uint8_t> source(1920 * 1080 * 4, 90);
  std::vector<std::uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
  }
}

BENCHMARK(BM_DuplicationChangedDesktop1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuplicationStaticDesktopPoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceFrameCopy1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
