// The immediate context of an emulated device. It shares its device's
// reference count (holding the context keeps the device alive, and the
// device owns the context), as the runtime's immediate context does.
#pragma once

#include <array>
#include <string>

#include "emulation/d3d11/D3D11Video.h"
#include "emulation/d3d11/PipelineObjects.h"

namespace QuenlorEmulation {

class Device;
class Texture2D;

// What the context has bound for a draw, each object held as Direct3D 11
// holds it (BindingHold.h). The state objects the emulation
// cannot make (rasterizer, blend, depth-stencil, input layout, geometry
// shader) are always the defaults: binding one of them is refused.
struct PipelineBindings {
  VertexShader* vertexShader = nullptr;
  PixelShader* pixelShader = nullptr;
  std::array<Buffer*, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT> pixelConstantBuffers{};
  std::array<ShaderResourceView*, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT> pixelResources{};
  std::array<RenderTargetView*, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> renderTargets{};
  std::array<D3D11_VIEWPORT, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE> viewports{};
  UINT viewportCount = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  // The output merger's sample coverage, applied to every draw whether or not
  // the target is multisampled: a one-sample target is written only where
  // bit 0 is set.
  UINT sampleMask = 0xFFFFFFFFu;
};

class ImmediateContext final : public ID3D11DeviceContext, public ID3D11VideoContext {
 public:
  explicit ImmediateContext(Device& device) : device_(device) {}
  ImmediateContext(const ImmediateContext&) = delete;
  ImmediateContext& operator=(const ImmediateContext&) = delete;
  virtual ~ImmediateContext() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;

  // ID3D11DeviceContext: the pipeline (ContextPipeline.cpp)
  void STDMETHODCALLTYPE PSSetShaderResources(UINT startSlot, UINT viewCount,
                                              ID3D11ShaderResourceView* const* views) override;
  void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* classInstances,
                                     UINT classInstanceCount) override;
  void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* classInstances,
                                     UINT classInstanceCount) override;
  void STDMETHODCALLTYPE Draw(UINT vertexCount, UINT startVertexLocation) override;
  void STDMETHODCALLTYPE PSSetConstantBuffers(UINT startSlot, UINT bufferCount,
                                              ID3D11Buffer* const* constantBuffers) override;
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* inputLayout) override;
  void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* classInstances,
                                     UINT classInstanceCount) override;
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT viewCount, ID3D11RenderTargetView* const* renderTargetViews,
                                            ID3D11DepthStencilView* depthStencilView) override;
  void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* blendState, const FLOAT blendFactor[4],
                                         UINT sampleMask) override;
  void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* depthStencilState, UINT stencilRef) override;
  void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* rasterizerState) override;
  void STDMETHODCALLTYPE RSSetViewports(UINT viewportCount, const D3D11_VIEWPORT* viewports) override;

  // ID3D11DeviceContext: resources
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                                D3D11_MAPPED_SUBRESOURCE* mapped) override;
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override;
  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource,
                                               UINT destinationX, UINT destinationY, UINT destinationZ,
                                               ID3D11Resource* source, UINT sourceSubresource,
                                               const D3D11_BOX* sourceBox) override;
  void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* destination, UINT destinationSubresource,
                                           const D3D11_BOX* destinationBox, const void* sourceData, UINT sourceRowPitch,
                                           UINT sourceDepthPitch) override;
  void STDMETHODCALLTYPE Flush() override;

  // ID3D11VideoContext (VideoProcessor.cpp)
  void STDMETHODCALLTYPE VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* processor, BOOL enable,
                                                           const RECT* rect) override;
  void STDMETHODCALLTYPE VideoProcessorSetOutputColorSpace(
      ID3D11VideoProcessor* processor, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* colorSpace) override;
  void STDMETHODCALLTYPE VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* processor, UINT stream,
                                                            D3D11_VIDEO_FRAME_FORMAT format) override;
  void STDMETHODCALLTYPE VideoProcessorSetStreamColorSpace(
      ID3D11VideoProcessor* processor, UINT stream, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* colorSpace) override;
  void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor, UINT stream, BOOL enable,
                                                           const RECT* rect) override;
  void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor, UINT stream, BOOL enable,
                                                         const RECT* rect) override;
  void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor, UINT stream,
                                                                   BOOL enable) override;
  HRESULT STDMETHODCALLTYPE VideoProcessorBlt(ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view,
                                              UINT outputFrame, UINT streamCount,
                                              const D3D11_VIDEO_PROCESSOR_STREAM* streams) override;

  // For the rest of the emulation and its tests.
  // Unbinds everything, as the device goes (BindingHold.h).
  void LetGoOfBindings();
  PipelineBindings Bindings();
  // What the last Draw did: "drawn", or why it drew nothing (Direct3D's Draw
  // reports nothing, so a test reads this to tell a skipped draw apart).
  std::string LastDrawReport();

 private:
  // The texture behind `resource` when it belongs to this context's device.
  Texture2D* OwnTexture(ID3D11Resource* resource);
  // An emulated object of this context's device, or null.
  template <class Object>
  Object* Own(IUnknown* pointer);
  // Binding a texture as a render target unbinds it as a shader resource, as
  // Direct3D does to keep a draw from reading what it writes.
  void UnbindResourcesOf(const Texture2D& texture);
  bool BoundAsRenderTarget(const Texture2D& texture) const;
  std::string RunDraw(UINT vertexCount, UINT startVertexLocation);
  void UpdateBuffer(Buffer& buffer, UINT subresource, const D3D11_BOX* box, const void* sourceData);

  Device& device_;
  PipelineBindings bindings_;
  std::string lastDrawReport_ = "no draw yet";
};

// The LastDrawReport of an emulated immediate context; empty for another object.
std::string LastDrawReport(ID3D11DeviceContext* context);

}  // namespace QuenlorEmulation
