// The emulated GPU the Direct3D 11 benchmarks run on: the default machine
// with a discrete GPU in front, and a video-capable device on it.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace QuenlorBench {

// The GPU comes first among the adapters, driving `monitor` when one is given.
inline QuenlorEmulation::MachineDescription MachineWithBenchGpu(
    std::optional<QuenlorEmulation::MonitorDescription> monitor = std::nullopt) {
  QuenlorEmulation::MachineDescription machine = QuenlorEmulation::MachineDescription::Default();
  QuenlorEmulation::AdapterDescription gpu;
  gpu.description = L"Benchmark GPU";
  gpu.vendorId = 0x10DE;
  gpu.luid = LUID{0xBE, 0};
  if (monitor) gpu.outputs.push_back(*monitor);
  machine.adapters.insert(machine.adapters.begin(), gpu);
  return machine;
}

// A device on the first adapter, as the encoder makes one for its GPU path.
inline QuenlorNative::ComPtr<ID3D11Device> CreateBenchDevice() {
  QuenlorNative::ComPtr<IDXGIFactory1> factory;
  CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf()));
  QuenlorNative::ComPtr<IDXGIAdapter1> adapter;
  factory->EnumAdapters1(0, adapter.GetAddressOf());
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  QuenlorNative::ComPtr<ID3D11Device> device;
  D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                    D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, &level, 1, D3D11_SDK_VERSION,
                    device.GetAddressOf(), nullptr, nullptr);
  return device;
}

// Names the threads that draw, in the benchmark's label: Vulkan's CPU driver
// starts one per core the process may run on, unless LP_NUM_THREADS says
// otherwise.
inline void LabelDrawingThreads(benchmark::State& state) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  const char* threads = std::getenv("LP_NUM_THREADS");
  state.SetLabel("cores=" + std::to_string(count) +
                 " LP_NUM_THREADS=" + (threads != nullptr ? threads : "unset (one per core)"));
}

}  // namespace QuenlorBench
