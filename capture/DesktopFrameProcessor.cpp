#include "capture/DesktopFrameProcessor.h"

namespace QuenlorNative {

DesktopFrameProcessor::DesktopFrameProcessor()
    : width_(0), height_(0), sourceFormat_(DXGI_FORMAT_UNKNOWN), hdrToneMapped_(false) {}

DesktopFrameProcessor::~DesktopFrameProcessor() { Reset(); }

HRESULT DesktopFrameProcessor::PrepareImage(ID3D11Texture2D* source, const D3D11_TEXTURE2D_DESC& desc,
                                            const MonitorColorInfo& colorInfo, ComPtr<ID3D11Texture2D>* prepared) {
  if (desc.Format != DXGI_FORMAT_R16G16B16A16_FLOAT) {
    *prepared = source;
    return S_OK;
  }
  // A float desktop of a monitor not in HDR: white level 1 with an 80-nit
  // peak makes the tone mapper a hue-keeping clip at SDR white.
  const float whiteLevel = colorInfo.isHdr ? colorInfo.sdrWhiteLevel : 1.0f;
  const float peakNits = colorInfo.isHdr ? colorInfo.peakLuminance : 80.0f;
  return toneMapper_.Render(source, desc.Width, desc.Height, whiteLevel, prepared->GetAddressOf(), peakNits);
}

HRESULT DesktopFrameProcessor::Process(ID3D11Texture2D* source, const MonitorColorInfo& colorInfo) {
  if (source == nullptr) return E_POINTER;
  D3D11_TEXTURE2D_DESC desc{};
  source->GetDesc(&desc);
  if (desc.Width == 0 || desc.Height == 0 || desc.SampleDesc.Count != 1 || desc.ArraySize != 1 ||
      (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM && desc.Format != DXGI_FORMAT_R16G16B16A16_FLOAT)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  ComPtr<ID3D11Texture2D> prepared;
  HRESULT hr = PrepareImage(source, desc, colorInfo, &prepared);
  if (FAILED(hr)) return hr;

  ComPtr<ID3D11Device> device;
  source->GetDevice(device.GetAddressOf());
  if (device == nullptr) return E_POINTER;
  if (device.Get() != device_.Get() || desc.Width != width_ || desc.Height != height_) {
    D3D11_TEXTURE2D_DESC frameDesc{};
    frameDesc.Width = desc.Width;
    frameDesc.Height = desc.Height;
    frameDesc.MipLevels = 1;
    frameDesc.ArraySize = 1;
    frameDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    frameDesc.SampleDesc = {1, 0};
    frameDesc.Usage = D3D11_USAGE_DEFAULT;
    frameDesc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    // GDI paints the cursor into this texture.
    frameDesc.MiscFlags = D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
    ComPtr<ID3D11Texture2D> texture;
    hr = device->CreateTexture2D(&frameDesc, nullptr, texture.GetAddressOf());
    if (FAILED(hr)) return hr;
    texture_ = texture;
    device_ = device;
    width_ = desc.Width;
    height_ = desc.Height;
  }

  ComPtr<ID3D11DeviceContext> context;
  device_->GetImmediateContext(context.GetAddressOf());
  if (context == nullptr) return E_POINTER;
  const D3D11_BOX box{/*left=*/0, /*top=*/0, /*front=*/0, width_, height_, /*back=*/1};
  context->CopySubresourceRegion(texture_.Get(), /*destinationSubresource=*/0, 0, 0, 0, prepared.Get(),
                                 /*sourceSubresource=*/0, &box);
  // The copy reports nothing: a removed device shows here.
  hr = device_->GetDeviceRemovedReason();
  if (FAILED(hr)) return hr;
  sourceFormat_ = desc.Format;
  hdrToneMapped_ = desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT && colorInfo.isHdr;
  return S_OK;
}

void DesktopFrameProcessor::Reset() {
  texture_.Reset();
  device_.Reset();
  toneMapper_.Reset();
  width_ = 0;
  height_ = 0;
  sourceFormat_ = DXGI_FORMAT_UNKNOWN;
  hdrToneMapped_ = false;
}

}  // namespace QuenlorNative
