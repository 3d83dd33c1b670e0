// The HDR tone mapper's draw at 1080p on the emulated device: the shaders
// compiled by the emulated D3DCompile, a 16-bit float source and a BGRA
// target bound as the tone mapper binds them, and Draw(3, 0) run by Vulkan's
// CPU driver. Beside it, the same draw with a pipeline that cannot be kept
// (five sizes in turn, more than the runtime keeps), the whole tone mapper's
// Render (the draw and the copy of the frame before it), a whole Desktop
// Duplication poll of a changed HDR desktop (acquire, copy, tone map, copy
// into the frame texture, cursor), and a plain copy of the 16-bit float frame
// as the reference for touching every source pixel once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/BenchGpu.h"
#include "capture/DesktopDuplicationCapture.h"
#include "capture/HdrToneMapShader.h"
#include "capture/HdrToneMapper.h"
#include "emulation/d3d11/Context.h"
#include "emulation/machine/NamedMachines.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/shaders/ShaderRuntime.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace {

using QuenlorNative::ComPtr;

constexpr UINT kWidth = 1920;
constexpr UINT kHeight = 1080;

ComPtr<ID3DBlob> Compile(const char* entryPoint, const char* target) {
  HMODULE module = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto compile = QuenlorNative::ResolveExport<pD3DCompile>(module, "D3DCompile");
  const std::string_view source = QuenlorNative::HdrToneMapShaderSource();
  ComPtr<ID3DBlob> code;
  if (compile != nullptr) {
    compile(source.data(), source.size(), nullptr, nullptr, nullptr, entryPoint, target, D3DCOMPILE_ENABLE_STRICTNESS,
            0, code.GetAddressOf(), nullptr);
  }
  FreeLibrary(module);
  return code;
}

// One tone-mapping set-up of a given size on its own device.
struct ToneMapDraw {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11VertexShader> vertexShader;
  ComPtr<ID3D11PixelShader> pixelShader;
  ComPtr<ID3D11Buffer> constants;
  ComPtr<ID3D11Texture2D> source;
  ComPtr<ID3D11ShaderResourceView> sourceView;
  ComPtr<ID3D11Texture2D> target;
  ComPtr<ID3D11RenderTargetView> targetView;
  UINT width = 0;
  UINT height = 0;

  bool Make(UINT w, UINT h) {
    width = w;
    height = h;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, &level, 1,
                      D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, context.GetAddressOf());
    ComPtr<ID3DBlob> vertex = Compile("Vertex", "vs_4_0");
    ComPtr<ID3DBlob> pixel = Compile("Pixel", "ps_4_0");
    if (!device || !vertex || !pixel) return false;
    device->CreateVertexShader(vertex->GetBufferPointer(), vertex->GetBufferSize(), nullptr,
                               vertexShader.GetAddressOf());
    device->CreatePixelShader(pixel->GetBufferPointer(), pixel->GetBufferSize(), nullptr, pixelShader.GetAddressOf());
    const D3D11_BUFFER_DESC constantsDesc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    device->CreateBuffer(&constantsDesc, nullptr, constants.GetAddressOf());
    const QuenlorNative::ToneMapConstants values = QuenlorNative::ComputeToneMapConstants(2.5f, 1000.0f);
    context->UpdateSubresource(constants.Get(), 0, nullptr, &values, 0, 0);
    // A gradient up to ten times SDR white, so the knee and the roll-off both run.
    std::vector<std::uint16_t> halves(static_cast<std::size_t>(w) * h * 4, 0x3C00);  // 1.0
    for (UINT x = 0; x < w; ++x) halves[x * 4] = static_cast<std::uint16_t>(0x3000 + x % 0x1800);
    D3D11_TEXTURE2D_DESC desc{
        w, h, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{halves.data(), w * 8, 0};
    device->CreateTexture2D(&desc, &data, source.GetAddressOf());
    device->CreateShaderResourceView(source.Get(), nullptr, sourceView.GetAddressOf());
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    device->CreateTexture2D(&desc, nullptr, target.GetAddressOf());
    device->CreateRenderTargetView(target.Get(), nullptr, targetView.GetAddressOf());
    return vertexShader && pixelShader && constants && sourceView && targetView;
  }

  // The pipeline as the tone mapper sets it, and the draw.
  void Draw() {
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    context->RSSetViewports(1, &viewport);
    ID3D11RenderTargetView* targets[] = {targetView.Get()};
    context->OMSetRenderTargets(1, targets, nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vertexShader.Get(), nullptr, 0);
    context->PSSetShader(pixelShader.Get(), nullptr, 0);
    ID3D11Buffer* buffers[] = {constants.Get()};
    context->PSSetConstantBuffers(0, 1, buffers);
    ID3D11ShaderResourceView* views[] = {sourceView.Get()};
    context->PSSetShaderResources(0, 1, views);
    context->Draw(3, 0);
  }
};

void BM_ToneMapDraw1080p(benchmark::State& state) {
  QuenlorEmulation::ScopedMachine machine;
  ToneMapDraw draw;
  if (!draw.Make(kWidth, kHeight)) {
    state.SkipWithError("the tone-mapping draw could not be set up");
    return;
  }
  draw.Draw();  // builds the pipeline
  if (QuenlorEmulation::LastDrawReport(draw.context.Get()) != "drawn") {
    state.SkipWithError(QuenlorEmulation::LastDrawReport(draw.context.Get()).c_str());
    return;
  }
  for (auto _ : state) draw.Draw();
  state.SetItemsProcessed(state.iterations());
  QuenlorBench::LabelDrawingThreads(state);
}
BENCHMARK(BM_ToneMapDraw1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five sizes around 1080p in turn: every draw builds its pipeline again.
void BM_ToneMapDrawUncached1080p(benchmark::State& state) {
  QuenlorEmulation::ScopedMachine machine;
  ToneMapDraw draws[5];
  for (UINT i = 0; i < 5; ++i) {
    if (!draws[i].Make(kWidth - 2 * i, kHeight)) {
      state.SkipWithError("the tone-mapping draw could not be set up");
      return;
    }
  }
  std::size_t next = 0;
  const std::uint64_t builtBefore = QuenlorEmulation::PipelinesBuilt();
  for (auto _ : state) {
    draws[next].Draw();
    next = (next + 1) % 5;
  }
  state.counters["pipelines built per draw"] =
      static_cast<double>(QuenlorEmulation::PipelinesBuilt() - builtBefore) / static_cast<double>(state.iterations());
  QuenlorBench::LabelDrawingThreads(state);
}
BENCHMARK(BM_ToneMapDrawUncached1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tone mapper itself: the copy into its source texture, the constants,
// the pipeline, the draw and the unbinding.
void BM_HdrToneMapperRender1080p(benchmark::State& state) {
  QuenlorEmulation::ScopedMachine machine;
  ToneMapDraw frame;  // its source stands in for a duplicated HDR desktop
  if (!frame.Make(kWidth, kHeight)) {
    state.SkipWithError("the HDR frame could not be made");
    return;
  }
  QuenlorNative::HdrToneMapper toneMapper;
  ComPtr<ID3D11Texture2D> warm;  // the first Render compiles and builds the pipeline
  if (FAILED(toneMapper.Render(frame.source.Get(), kWidth, kHeight, 2.5f, warm.GetAddressOf(), 1000.0f))) {
    state.SkipWithError("Render failed");
    return;
  }
  for (auto _ : state) {
    ComPtr<ID3D11Texture2D> output;
    if (FAILED(toneMapper.Render(frame.source.Get(), kWidth, kHeight, 2.5f, output.GetAddressOf(), 1000.0f))) {
      state.SkipWithError("Render failed");
      break;
    }
    benchmark::DoNotOptimize(output.Get());
  }
  QuenlorBench::LabelDrawingThreads(state);
}
BENCHMARK(BM_HdrToneMapperRender1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hdr-monitor machine's desktop, changed before every poll.
void BM_HdrDuplicationPoll1080p(benchmark::State& state) {
  QuenlorEmulation::MachineDescription description = *QuenlorEmulation::FindNamedMachine("hdr-monitor");
  description.adapters.front().outputs.front().desktopFramePeriodMs = 0;
  QuenlorEmulation::ScopedMachine machine(description);
  machine->Clock().Set(1'000'000);
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  ComPtr<ID3D11Device> device;
  D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                    D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, &level, 1, D3D11_SDK_VERSION,
                    device.GetAddressOf(), nullptr, nullptr);
  QuenlorNative::DesktopDuplicationCapture capture;
  if (!device || FAILED(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)))) {
    state.SkipWithError("Initialize failed");
    return;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ComPtr<ID3D11Texture2D> first;  // compiles the shaders and builds the pipeline
  if (capture.TryGetNextFrame(first.GetAddressOf(), &width, &height) != S_OK || width != kWidth) {
    state.SkipWithError("the first HDR frame did not come");
    return;
  }
  first.Reset();
  const std::uint64_t builtBefore = QuenlorEmulation::PipelinesBuilt();
  for (auto _ : state) {
    machine->Monitors().ChangeDesktop(0, 1'000'000);
    ComPtr<ID3D11Texture2D> texture;
    if (capture.TryGetNextFrame(texture.GetAddressOf(), &width, &height) != S_OK) {
      state.SkipWithError("unexpected poll result");
      break;
    }
    benchmark::DoNotOptimize(texture.Get());
  }
  state.counters["pipelines built per poll"] =
      static_cast<double>(QuenlorEmulation::PipelinesBuilt() - builtBefore) / static_cast<double>(state.iterations());
  QuenlorBench::LabelDrawingThreads(state);
}
BENCHMARK(BM_HdrDuplicationPoll1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: one plain copy of the 16-bit float frame.
void BM_CopyHalfFloatFrame1080p(benchmark::State& state) {
  const std::size_t row = static_cast<std::size_t>(kWidth) * 8;
  std::vector<std::uint8_t> from(row * kHeight, 0x3C);
  std::vector<std::uint8_t> to(row * kHeight);
  for (auto _ : state) {
    for (UINT y = 0; y < kHeight; ++y) std::memcpy(to.data() + row * y, from.data() + row * y, row);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row * kHeight));
}
BENCHMARK(BM_CopyHalfFloatFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
