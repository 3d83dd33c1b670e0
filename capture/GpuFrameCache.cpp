#include "capture/GpuFrameCache.h"

#include "platform/Limits.h"

namespace QuenlorNative {

GpuFrameCache::GpuFrameCache() : contentWidth_(0), contentHeight_(0), lastDeliveryTick_(0) {}

GpuFrameCache::~GpuFrameCache() { Reset(); }

HRESULT GpuFrameCache::Store(ID3D11Texture2D* source, std::uint32_t contentWidth, std::uint32_t contentHeight,
                             std::uint64_t now) {
  if (source == nullptr || contentWidth == 0 || contentHeight == 0) return E_INVALIDARG;
  D3D11_TEXTURE2D_DESC sourceDesc{};
  source->GetDesc(&sourceDesc);
  if (sourceDesc.Format != DXGI_FORMAT_B8G8R8A8_UNORM || sourceDesc.SampleDesc.Count != 1 ||
      contentWidth > sourceDesc.Width || contentHeight > sourceDesc.Height) {
    return E_INVALIDARG;
  }
  ComPtr<ID3D11Device> device;
  source->GetDevice(device.GetAddressOf());
  if (device == nullptr) return E_INVALIDARG;

  if (texture_ == nullptr || device.Get() != device_.Get() || contentWidth != contentWidth_ ||
      contentHeight != contentHeight_) {
    D3D11_TEXTURE2D_DESC desc = sourceDesc;
    desc.Width = contentWidth;
    desc.Height = contentHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<ID3D11DeviceContext> context;
    device->GetImmediateContext(context.GetAddressOf());
    // Without a context nothing can be copied: the old copy stays as it was.
    if (context == nullptr) return E_POINTER;
    texture_ = texture;
    device_ = device;
    context_ = context;
  }

  const D3D11_BOX box{/*left=*/0, /*top=*/0, /*front=*/0, contentWidth, contentHeight, /*back=*/1};
  context_->CopySubresourceRegion(texture_.Get(), /*destinationSubresource=*/0, 0, 0, 0, source,
                                  /*sourceSubresource=*/0, &box);
  contentWidth_ = contentWidth;
  contentHeight_ = contentHeight;
  lastDeliveryTick_ = now;
  return S_OK;
}

HRESULT GpuFrameCache::TryGetRefresh(std::uint64_t now, ID3D11Texture2D** texture, std::uint32_t* contentWidth,
                                     std::uint32_t* contentHeight) {
  if (texture == nullptr || contentWidth == nullptr || contentHeight == nullptr) return E_POINTER;
  *texture = nullptr;
  *contentWidth = 0;
  *contentHeight = 0;
  if (texture_ == nullptr) return S_FALSE;
  // Unsigned: a clock that went backwards refreshes rather than stalls.
  if (now - lastDeliveryTick_ < kRedeliveryPeriodMs) return S_FALSE;
  *texture = texture_.Get();
  (*texture)->AddRef();
  *contentWidth = contentWidth_;
  *contentHeight = contentHeight_;
  lastDeliveryTick_ = now;
  return S_OK;
}

void GpuFrameCache::Reset() {
  texture_.Reset();
  context_.Reset();
  device_.Reset();
  contentWidth_ = 0;
  contentHeight_ = 0;
  lastDeliveryTick_ = 0;
}

}  // namespace QuenlorNative
