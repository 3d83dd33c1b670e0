// Machines with graphics adapters and Direct3D 11 devices on them, for the
// tests of the emulated device, its video processor and the GPU converter.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"
#include "platform/TextureDescription.h"

namespace QuenlorTest {

inline QuenlorEmulation::AdapterDescription TestGpu(LUID luid = LUID{0x6A11, 0}) {
  QuenlorEmulation::AdapterDescription adapter;
  adapter.description = L"Quenlor Virtual GPU";
  adapter.vendorId = 0x10DE;
  adapter.deviceId = 0x2684;
  adapter.luid = luid;
  QuenlorEmulation::MonitorDescription monitor;
  monitor.deviceName = L"\\\\.\\DISPLAY1";
  adapter.outputs.push_back(monitor);
  return adapter;
}

// The default machine with `gpus` in front of its software adapter.
inline QuenlorEmulation::MachineDescription MachineWithGpus(std::vector<QuenlorEmulation::AdapterDescription> gpus) {
  QuenlorEmulation::MachineDescription machine = QuenlorEmulation::MachineDescription::Default();
  machine.adapters.insert(machine.adapters.begin(), gpus.begin(), gpus.end());
  return machine;
}

inline QuenlorNative::ComPtr<IDXGIAdapter1> AdapterAt(UINT index) {
  QuenlorNative::ComPtr<IDXGIFactory1> factory;
  EXPECT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  QuenlorNative::ComPtr<IDXGIAdapter1> adapter;
  if (factory) {
    EXPECT_EQ(factory->EnumAdapters1(index, adapter.GetAddressOf()), S_OK);
  }
  return adapter;
}

// A video-capable, multithread-protected device on adapter `index`, as the engine makes it.
inline QuenlorNative::ComPtr<ID3D11Device> CreateVideoDevice(UINT index = 0) {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
  QuenlorNative::ComPtr<ID3D11Device> device;
  QuenlorNative::ComPtr<IDXGIAdapter1> adapter = AdapterAt(index);
  EXPECT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                              D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, levels, 1,
                              D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, nullptr),
            S_OK);
  QuenlorNative::ComPtr<ID3D10Multithread> multithread;
  if (device &&
      SUCCEEDED(device->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(multithread.GetAddressOf())))) {
    multithread->SetMultithreadProtected(TRUE);
  }
  return device;
}

inline QuenlorNative::ComPtr<ID3D11Texture2D> CreateTexture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc) {
  QuenlorNative::ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), S_OK);
  return texture;
}

inline QuenlorNative::ComPtr<ID3D11DeviceContext> ContextOf(ID3D11Device* device) {
  QuenlorNative::ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.GetAddressOf());
  return context;
}

// A default-usage BGRA texture holding `pixels` (tightly packed rows).
inline QuenlorNative::ComPtr<ID3D11Texture2D> BgraTexture(ID3D11Device* device, UINT width, UINT height,
                                                          const std::vector<std::uint8_t>& pixels,
                                                          UINT bind = D3D11_BIND_RENDER_TARGET) {
  const D3D11_TEXTURE2D_DESC desc =
      QuenlorNative::PlainTextureDescription(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, bind);
  const D3D11_SUBRESOURCE_DATA data{pixels.data(), width * 4, 0};
  QuenlorNative::ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&desc, &data, texture.GetAddressOf()), S_OK);
  return texture;
}

// The contents of a texture, read back through a staging copy, as tightly
// packed rows (NV12: luma then chroma).
inline std::vector<std::uint8_t> ReadBack(ID3D11Device* device, ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  D3D11_TEXTURE2D_DESC stagingDesc = desc;
  stagingDesc.Usage = D3D11_USAGE_STAGING;
  stagingDesc.BindFlags = 0;
  stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  stagingDesc.MiscFlags = 0;
  QuenlorNative::ComPtr<ID3D11Texture2D> staging = CreateTexture(device, stagingDesc);
  QuenlorNative::ComPtr<ID3D11DeviceContext> context = ContextOf(device);
  context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  const bool nv12 = desc.Format == DXGI_FORMAT_NV12;
  const std::size_t rowBytes = desc.Width * (nv12 ? 1 : (desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM ? 4 : 8));
  const std::size_t rows = nv12 ? desc.Height * 3 / 2 : desc.Height;
  std::vector<std::uint8_t> pixels(rowBytes * rows);
  for (std::size_t row = 0; row < rows; ++row) {
    std::memcpy(pixels.data() + row * rowBytes, static_cast<const std::uint8_t*>(mapped.pData) + row * mapped.RowPitch,
                rowBytes);
  }
  context->Unmap(staging.Get(), 0);
  return pixels;
}

}  // namespace QuenlorTest
