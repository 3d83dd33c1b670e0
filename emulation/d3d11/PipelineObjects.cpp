#include "emulation/d3d11/Device.h"

namespace QuenlorEmulation {

HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* /*initialData*/,
                             ID3D11Buffer** buffer) {
  EMULATED_CALL("ID3D11Device::CreateBuffer", static_cast<ID3D11Device*>(this), nullptr,
                desc == nullptr ? std::nullopt : std::optional<std::uint64_t>(desc->BindFlags));
  if (buffer != nullptr) *buffer = nullptr;
  return E_NOTIMPL;
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* /*resource*/, const D3D11_SHADER_RESOURCE_VIEW_DESC* /*desc*/,
                                         ID3D11ShaderResourceView** view) {
  EMULATED_CALL("ID3D11Device::CreateShaderResourceView", static_cast<ID3D11Device*>(this));
  if (view != nullptr) *view = nullptr;
  return E_NOTIMPL;
}

HRESULT Device::CreateRenderTargetView(ID3D11Resource* /*resource*/, const D3D11_RENDER_TARGET_VIEW_DESC* /*desc*/,
                                       ID3D11RenderTargetView** view) {
  EMULATED_CALL("ID3D11Device::CreateRenderTargetView", static_cast<ID3D11Device*>(this));
  if (view != nullptr) *view = nullptr;
  return E_NOTIMPL;
}

HRESULT Device::CreateVertexShader(const void* /*byteCode*/, SIZE_T /*byteCodeLength*/,
                                   ID3D11ClassLinkage* /*classLinkage*/, ID3D11VertexShader** shader) {
  EMULATED_CALL("ID3D11Device::CreateVertexShader", static_cast<ID3D11Device*>(this));
  if (shader != nullptr) *shader = nullptr;
  return E_NOTIMPL;
}

HRESULT Device::CreatePixelShader(const void* /*byteCode*/, SIZE_T /*byteCodeLength*/,
                                  ID3D11ClassLinkage* /*classLinkage*/, ID3D11PixelShader** shader) {
  EMULATED_CALL("ID3D11Device::CreatePixelShader", static_cast<ID3D11Device*>(this));
  if (shader != nullptr) *shader = nullptr;
  return E_NOTIMPL;
}

}  // namespace QuenlorEmulation
