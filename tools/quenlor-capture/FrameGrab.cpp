#include "tools/quenlor-capture/FrameGrab.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "capture/DesktopDuplicationCapture.h"
#include "facade/Utf8.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"
#include "tools/common/ToolError.h"

namespace QuenlorCapture {

using QuenlorTools::RunError;
using QuenlorTools::UsageError;

namespace {

using QuenlorNative::ComPtr;

// A desktop that has not presented since the session began gives no frame
// at once; a real one does within a refresh or two.
constexpr auto kFirstFrameWait = std::chrono::seconds(2);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

std::string Code(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

[[noreturn]] void Failed(const std::string& step, HRESULT result) { RunError(step + " failed (" + Code(result) + ")"); }

struct MonitorSearch {
  std::int32_t wanted;
  std::int32_t seen = 0;
  HMONITOR found = nullptr;
};

// A named function: the callback has the platform's calling convention.
BOOL CALLBACK VisitMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* search = reinterpret_cast<MonitorSearch*>(data);
  if (search->seen++ == search->wanted) {
    search->found = monitor;
    return FALSE;
  }
  return TRUE;
}

HMONITOR FindMonitor(std::int32_t index) {
  MonitorSearch search{index};
  EnumDisplayMonitors(nullptr, nullptr, VisitMonitor, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) {
    UsageError("no monitor " + std::to_string(index) + " (this machine has " + std::to_string(search.seen) + ")");
  }
  return search.found;
}

// Duplication runs only on a device of the adapter that drives the monitor.
ComPtr<IDXGIAdapter1> AdapterOf(HMONITOR monitor) {
  ComPtr<IDXGIFactory1> factory;
  HRESULT hr = CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) Failed("CreateDXGIFactory1", hr);
  for (UINT a = 0;; ++a) {
    ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(factory->EnumAdapters1(a, adapter.GetAddressOf()))) break;
    for (UINT o = 0;; ++o) {
      ComPtr<IDXGIOutput> output;
      if (FAILED(adapter->EnumOutputs(o, output.GetAddressOf()))) break;
      DXGI_OUTPUT_DESC desc{};
      if (SUCCEEDED(output->GetDesc(&desc)) && desc.Monitor == monitor) return adapter;
    }
  }
  RunError("no graphics adapter drives the monitor");
}

ComPtr<ID3D11Device> DeviceFor(IDXGIAdapter1* adapter, ComPtr<ID3D11DeviceContext>& context) {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                      D3D_FEATURE_LEVEL_10_0};
  ComPtr<ID3D11Device> device;
  // Some runtimes refuse a list naming 11_1; the rest of it is enough.
  HRESULT hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 4,
                                 D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, context.GetAddressOf());
  if (hr == E_INVALIDARG) {
    hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels + 1, 3,
                           D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), nullptr,
                           context.ReleaseAndGetAddressOf());
  }
  if (FAILED(hr)) Failed("D3D11CreateDevice", hr);
  return device;
}

[[noreturn]] void CaptureFailed(const QuenlorNative::DesktopDuplicationCapture& capture, HRESULT result) {
  std::string message = "Desktop Duplication ";
  const wchar_t* operation = capture.LastError().Operation();
  message += operation != nullptr ? "step \"" + Quenlor::Internal::NarrowToUtf8(operation) + "\"" : "capture";
  message += " failed (" + Code(result) + ")";
  if (capture.IsHdr() && operation != nullptr &&
      std::wcscmp(operation, L"Convert Desktop Duplication frame to SDR") == 0) {
    message += ": the monitor's desktop is HDR and could not be tone-mapped to SDR";
  }
  RunError(message);
}

std::vector<std::uint8_t> ReadBack(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                                   std::uint32_t width, std::uint32_t height) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  D3D11_TEXTURE2D_DESC stagingDesc = desc;
  stagingDesc.Usage = D3D11_USAGE_STAGING;
  stagingDesc.BindFlags = 0;
  stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  stagingDesc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  HRESULT hr = device->CreateTexture2D(&stagingDesc, nullptr, staging.GetAddressOf());
  if (FAILED(hr)) Failed("Create staging texture for reading the frame", hr);
  context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  hr = context->Map(staging.Get(), /*subresource=*/0, D3D11_MAP_READ, /*mapFlags=*/0, &mapped);
  if (FAILED(hr)) Failed("Map staging texture", hr);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(&pixels[static_cast<std::size_t>(y) * width * 4],
                static_cast<const std::uint8_t*>(mapped.pData) + static_cast<std::size_t>(y) * mapped.RowPitch,
                static_cast<std::size_t>(width) * 4);
  }
  context->Unmap(staging.Get(), 0);
  return pixels;
}

}  // namespace

GrabbedFrame GrabFrame(std::int32_t monitorIndex) {
  const HMONITOR monitor = FindMonitor(monitorIndex);
  const ComPtr<IDXGIAdapter1> adapter = AdapterOf(monitor);
  ComPtr<ID3D11DeviceContext> context;
  const ComPtr<ID3D11Device> device = DeviceFor(adapter.Get(), context);

  QuenlorNative::DesktopDuplicationCapture capture;
  HRESULT hr = capture.Initialize(device.Get(), monitor);
  if (FAILED(hr)) CaptureFailed(capture, hr);

  ComPtr<ID3D11Texture2D> texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const auto giveUp = std::chrono::steady_clock::now() + kFirstFrameWait;
  for (;;) {
    ID3D11Texture2D* frame = nullptr;
    hr = capture.TryGetNextFrame(&frame, &width, &height);
    if (FAILED(hr)) CaptureFailed(capture, hr);
    if (hr == S_OK) {
      texture.Attach(frame);
      break;
    }
    if (std::chrono::steady_clock::now() >= giveUp) RunError("the monitor's desktop gave no frame within 2 seconds");
    std::this_thread::sleep_for(kPollInterval);
  }
  GrabbedFrame grabbed;
  grabbed.width = width;
  grabbed.height = height;
  grabbed.hdr = capture.IsHdr();
  grabbed.bgra = ReadBack(device.Get(), context.Get(), texture.Get(), width, height);
  capture.ReleaseFrame();
  return grabbed;
}

}  // namespace QuenlorCapture
