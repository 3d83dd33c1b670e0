// The immediate context's render pipeline: the state the HDR tone mapper
// binds, and Draw, which runs the bound shaders on Vulkan's CPU driver
// (emulation/shaders/ShaderRuntime.h) from the bound shader resource into the
// bound render target's pixels.
//
// As on Windows, a call with arguments Direct3D refuses (a slot range past
// the end, an object of another device) is dropped whole, and Draw reports
// nothing: a draw that cannot run draws nothing, and LastDrawReport says why.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "emulation/d3d11/Context.h"
#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/shaders/ShaderRuntime.h"

namespace QuenlorEmulation {
namespace {

bool SlotsFit(UINT start, UINT count, std::size_t slots) { return start <= slots && count <= slots - start; }

// Binds `object` in `slot`; the context holds what it binds (BindingHold.h).
// The object unbound last, which may then go, once the slot no longer names it.
template <class Object>
void Rebind(Object*& slot, Object* object) {
  if (slot == object) return;
  Object* const unbound = slot;
  if (object != nullptr) object->Pin();
  slot = object;
  if (unbound != nullptr) unbound->Unpin();
}

bool Drawable(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_R16G16B16A16_FLOAT;
}

}  // namespace

template <class Object>
Object* ImmediateContext::Own(IUnknown* pointer) {
  Object* object = EmulatedObject<Object>(pointer);
  return object != nullptr && &object->Owner() == &device_ ? object : nullptr;
}

bool ImmediateContext::BoundAsRenderTarget(const Texture2D& texture) const {
  return std::any_of(bindings_.renderTargets.begin(), bindings_.renderTargets.end(),
                     [&](const RenderTargetView* view) { return view != nullptr && &view->Texture() == &texture; });
}

void ImmediateContext::UnbindResourcesOf(const Texture2D& texture) {
  for (ShaderResourceView*& view : bindings_.pixelResources) {
    if (view != nullptr && &view->Texture() == &texture) Rebind(view, static_cast<ShaderResourceView*>(nullptr));
  }
}

void ImmediateContext::PSSetShaderResources(UINT startSlot, UINT viewCount, ID3D11ShaderResourceView* const* views) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::PSSetShaderResources", static_cast<ID3D11DeviceContext*>(this), nullptr,
                     startSlot);
  const auto lock = device_.LockContext();
  if (device_.Removed() || !SlotsFit(startSlot, viewCount, bindings_.pixelResources.size())) return;
  if (viewCount != 0 && views == nullptr) return;
  std::array<ShaderResourceView*, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT> chosen{};
  for (UINT i = 0; i < viewCount; ++i) {
    chosen[i] = Own<ShaderResourceView>(views[i]);
    if (views[i] != nullptr && chosen[i] == nullptr) return;
  }
  for (UINT i = 0; i < viewCount; ++i) {
    // A texture being drawn into cannot be read in the same draw.
    if (chosen[i] != nullptr && BoundAsRenderTarget(chosen[i]->Texture())) chosen[i] = nullptr;
    Rebind(bindings_.pixelResources[startSlot + i], chosen[i]);
  }
}

void ImmediateContext::PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* /*classInstances*/,
                                   UINT classInstanceCount) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::PSSetShader", static_cast<ID3D11DeviceContext*>(this));
  const auto lock = device_.LockContext();
  PixelShader* own = Own<PixelShader>(shader);
  if (device_.Removed() || (shader != nullptr && own == nullptr) || classInstanceCount != 0) return;
  Rebind(bindings_.pixelShader, own);
}

void ImmediateContext::VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* /*classInstances*/,
                                   UINT classInstanceCount) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::VSSetShader", static_cast<ID3D11DeviceContext*>(this));
  const auto lock = device_.LockContext();
  VertexShader* own = Own<VertexShader>(shader);
  if (device_.Removed() || (shader != nullptr && own == nullptr) || classInstanceCount != 0) return;
  Rebind(bindings_.vertexShader, own);
}

void ImmediateContext::PSSetConstantBuffers(UINT startSlot, UINT bufferCount, ID3D11Buffer* const* constantBuffers) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::PSSetConstantBuffers", static_cast<ID3D11DeviceContext*>(this), nullptr,
                     startSlot);
  const auto lock = device_.LockContext();
  if (device_.Removed() || !SlotsFit(startSlot, bufferCount, bindings_.pixelConstantBuffers.size())) return;
  if (bufferCount != 0 && constantBuffers == nullptr) return;
  std::array<Buffer*, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT> chosen{};
  for (UINT i = 0; i < bufferCount; ++i) {
    chosen[i] = Own<Buffer>(constantBuffers[i]);
    if (constantBuffers[i] != nullptr &&
        (chosen[i] == nullptr || (chosen[i]->Desc().BindFlags & D3D11_BIND_CONSTANT_BUFFER) == 0)) {
      return;
    }
  }
  for (UINT i = 0; i < bufferCount; ++i) Rebind(bindings_.pixelConstantBuffers[startSlot + i], chosen[i]);
}

void ImmediateContext::IASetInputLayout(ID3D11InputLayout* inputLayout) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::IASetInputLayout", static_cast<ID3D11DeviceContext*>(this));
  (void)inputLayout;  // only null, the default, can be ours
}

void ImmediateContext::GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* /*classInstances*/,
                                   UINT /*classInstanceCount*/) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::GSSetShader", static_cast<ID3D11DeviceContext*>(this));
  (void)shader;  // only null, no geometry stage, can be ours
}

void ImmediateContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::IASetPrimitiveTopology", static_cast<ID3D11DeviceContext*>(this), nullptr,
                     topology);
  const auto lock = device_.LockContext();
  if (device_.Removed()) return;
  bindings_.topology = topology;
}

void ImmediateContext::OMSetRenderTargets(UINT viewCount, ID3D11RenderTargetView* const* renderTargetViews,
                                          ID3D11DepthStencilView* depthStencilView) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::OMSetRenderTargets", static_cast<ID3D11DeviceContext*>(this), nullptr,
                     viewCount);
  const auto lock = device_.LockContext();
  // No depth-stencil view can be ours: the emulation makes none.
  if (device_.Removed() || viewCount > bindings_.renderTargets.size() || depthStencilView != nullptr) return;
  if (viewCount != 0 && renderTargetViews == nullptr) return;
  std::array<RenderTargetView*, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> chosen{};
  for (UINT i = 0; i < viewCount; ++i) {
    chosen[i] = Own<RenderTargetView>(renderTargetViews[i]);
    if (renderTargetViews[i] != nullptr && chosen[i] == nullptr) return;
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) Rebind(bindings_.renderTargets[i], chosen[i]);
  for (const RenderTargetView* view : chosen) {
    if (view != nullptr) UnbindResourcesOf(view->Texture());
  }
}

void ImmediateContext::OMSetBlendState(ID3D11BlendState* blendState, const FLOAT /*blendFactor*/[4],
                                       UINT sampleMask) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::OMSetBlendState", static_cast<ID3D11DeviceContext*>(this), nullptr,
                     sampleMask);
  const auto lock = device_.LockContext();
  // Only null, no blending, can be ours.
  if (device_.Removed() || blendState != nullptr) return;
  bindings_.sampleMask = sampleMask;
}

void ImmediateContext::OMSetDepthStencilState(ID3D11DepthStencilState* depthStencilState, UINT /*stencilRef*/) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::OMSetDepthStencilState", static_cast<ID3D11DeviceContext*>(this));
  (void)depthStencilState;  // only null, the default, can be ours
}

void ImmediateContext::RSSetState(ID3D11RasterizerState* rasterizerState) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::RSSetState", static_cast<ID3D11DeviceContext*>(this));
  (void)rasterizerState;  // only null, solid fill without culling, can be ours
}

void ImmediateContext::RSSetViewports(UINT viewportCount, const D3D11_VIEWPORT* viewports) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::RSSetViewports", static_cast<ID3D11DeviceContext*>(this), nullptr,
                     viewportCount);
  const auto lock = device_.LockContext();
  if (device_.Removed() || viewportCount > bindings_.viewports.size()) return;
  if (viewportCount != 0 && viewports == nullptr) return;
  std::copy_n(viewports, viewportCount, bindings_.viewports.begin());
  bindings_.viewportCount = viewportCount;
}

void ImmediateContext::Draw(UINT vertexCount, UINT startVertexLocation) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::Draw", static_cast<ID3D11DeviceContext*>(this), nullptr, vertexCount);
  const auto lock = device_.LockContext();
  lastDrawReport_ = RunDraw(vertexCount, startVertexLocation);
}

std::string ImmediateContext::RunDraw(UINT vertexCount, UINT startVertexLocation) {
  if (device_.Removed()) return "the device is removed";
  const PipelineBindings& bound = bindings_;
  if (bound.vertexShader == nullptr) return "no vertex shader is bound";
  if (bound.pixelShader == nullptr) return "no pixel shader is bound";
  if (bound.renderTargets[0] == nullptr) return "no render target is bound in slot 0";
  if (bound.viewportCount == 0) return "no viewport is set";
  if (bound.topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST) {
    return "the primitive topology is not a triangle list (the only one emulated)";
  }
  if (vertexCount == 0) return "no vertices";
  if ((bound.sampleMask & 1u) == 0) return "the sample mask leaves out the render target's only sample";

  FullScreenDraw draw;
  draw.vertexShader = bound.vertexShader->Compiled().get();
  draw.pixelShader = bound.pixelShader->Compiled().get();
  draw.vertexCount = vertexCount;
  draw.firstVertex = startVertexLocation;
  const D3D11_VIEWPORT& viewport = bound.viewports[0];
  if (!(viewport.Width > 0) || !(viewport.Height > 0) || !std::isfinite(viewport.TopLeftX) ||
      !std::isfinite(viewport.TopLeftY) || !std::isfinite(viewport.Width) || !std::isfinite(viewport.Height)) {
    return "the viewport is empty";
  }
  draw.viewportX = viewport.TopLeftX;
  draw.viewportY = viewport.TopLeftY;
  draw.viewportWidth = viewport.Width;
  draw.viewportHeight = viewport.Height;

  // Slot 0 of the pixel stage's constant buffers and shader resources is all
  // the runtime binds.
  if (const Buffer* constants = bound.pixelConstantBuffers[0]) {
    draw.constants = constants->Bytes().data();
    draw.constantsSize = constants->Bytes().size();
  }
  if (const ShaderResourceView* view = bound.pixelResources[0]) {
    Texture2D& texture = view->Texture();
    if (!Drawable(texture.Desc().Format)) return "the shader resource's format cannot be read by the emulated shaders";
    const Subresource& source = texture.At(view->Desc().Texture2D.MostDetailedMip);
    if (source.mapped) return "the shader resource's texture is mapped";
    draw.source = source.Bytes();
    draw.sourceFormat =
        texture.Desc().Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? SourceFormat::Rgba16Float : SourceFormat::Bgra8Unorm;
    draw.sourceWidth = source.width;
    draw.sourceHeight = source.height;
    draw.sourceRowPitch = source.rowPitch;
  }
  const RenderTargetView& targetView = *bound.renderTargets[0];
  Texture2D& targetTexture = targetView.Texture();
  if (!Drawable(targetTexture.Desc().Format)) return "the render target's format cannot be drawn by the emulation";
  Subresource& target = targetTexture.At(targetView.Desc().Texture2D.MipSlice);
  if (target.mapped) return "the render target's texture is mapped";
  draw.targetFormat = targetTexture.Desc().Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? RenderTargetFormat::Rgba16Float
                                                                                    : RenderTargetFormat::Bgra8Unorm;
  draw.width = target.width;
  draw.height = target.height;
  draw.target = target.WritableBytes();
  draw.targetRowPitch = target.rowPitch;
  draw.targetBytes = target.capacity;
  const DrawOutcome outcome = RunFullScreenDraw(draw);
  return outcome.succeeded ? "drawn" : "the draw failed: " + outcome.message;
}

void ImmediateContext::LetGoOfBindings() {
  const auto lock = device_.LockAlways();
  PipelineBindings& bound = bindings_;
  Rebind(bound.vertexShader, static_cast<VertexShader*>(nullptr));
  Rebind(bound.pixelShader, static_cast<PixelShader*>(nullptr));
  auto unbind = [](auto& slots) {
    for (auto& slot : slots) Rebind(slot, static_cast<std::remove_reference_t<decltype(slot)>>(nullptr));
  };
  unbind(bound.pixelConstantBuffers);
  unbind(bound.pixelResources);
  unbind(bound.renderTargets);
}

PipelineBindings ImmediateContext::Bindings() {
  const auto lock = device_.LockContext();
  return bindings_;
}

std::string ImmediateContext::LastDrawReport() {
  const auto lock = device_.LockContext();
  return lastDrawReport_;
}

std::string LastDrawReport(ID3D11DeviceContext* context) {
  auto* emulated = dynamic_cast<ImmediateContext*>(context);
  return emulated == nullptr ? std::string() : emulated->LastDrawReport();
}

}  // namespace QuenlorEmulation
