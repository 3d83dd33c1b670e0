#include "emulation/d3d11/Context.h"
#include "emulation/d3d11/Device.h"

namespace QuenlorEmulation {

void ImmediateContext::PSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::PSSetShaderResources", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::PSSetShader(ID3D11PixelShader*, ID3D11ClassInstance* const*, UINT) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::PSSetShader", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::VSSetShader(ID3D11VertexShader*, ID3D11ClassInstance* const*, UINT) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::VSSetShader", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::Draw(UINT, UINT) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::Draw", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::PSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::PSSetConstantBuffers", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::IASetInputLayout(ID3D11InputLayout*) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::IASetInputLayout", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::GSSetShader(ID3D11GeometryShader*, ID3D11ClassInstance* const*, UINT) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::GSSetShader", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::IASetPrimitiveTopology", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::OMSetRenderTargets(UINT, ID3D11RenderTargetView* const*, ID3D11DepthStencilView*) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::OMSetRenderTargets", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::OMSetBlendState(ID3D11BlendState*, const FLOAT[4], UINT) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::OMSetBlendState", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::OMSetDepthStencilState(ID3D11DepthStencilState*, UINT) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::OMSetDepthStencilState", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::RSSetState(ID3D11RasterizerState*) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::RSSetState", static_cast<ID3D11DeviceContext*>(this));
}
void ImmediateContext::RSSetViewports(UINT, const D3D11_VIEWPORT*) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::RSSetViewports", static_cast<ID3D11DeviceContext*>(this));
}

}  // namespace QuenlorEmulation
