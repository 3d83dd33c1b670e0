// The emulated Direct3D 11 device.
//
// Supported: D3D11CreateDevice on one of the machine's adapters (driver type
// unknown) or with a null adapter (hardware: the first adapter, WARP: the
// software adapter); flags BGRA/video support and the other documented flags;
// feature-level lists answered from the adapter's highest level, with an
// adapter setting for runtimes that refuse 11_1 with E_INVALIDARG; null
// out-pointers as Windows allows them (S_FALSE when only validating).
// The device answers ID3D11Device, ID3D10Multithread, IDXGIDevice (GetAdapter,
// GetParent) and ID3D11VideoDevice (unless the adapter has no video
// processor). Textures: B8G8R8A8_UNORM, R16G16B16A16_FLOAT and NV12, every
// field of the description checked as the runtime checks it (Context.cpp has
// the immediate context: Map, Unmap, CopyResource, CopySubresourceRegion,
// UpdateSubresource). Buffers, shader-resource and render-target views of
// 2D textures, and vertex and pixel shaders from the emulated D3DCompile's
// byte code (PipelineObjects.cpp), which the context draws with on Vulkan
// (ContextPipeline.cpp). Resources of another device are refused. A test can
// remove a device (RemoveDevice, RemoveDevicesOnAdapter): from then on it
// reports the reason and refuses work with DXGI_ERROR_DEVICE_REMOVED.
//
// Threads: creating objects is always safe from any thread. The immediate
// context is safe from several threads only with multithread protection on,
// as on Windows: then each of its calls holds the device's lock, which
// ID3D10Multithread::Enter/Leave (and LockContext for the emulation's own
// threads) hold across a sequence.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "emulation/com/ComObject.h"
#include "emulation/d3d11/D3D11.h"
#include "emulation/d3d11/D3D11Video.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/MachineDescription.h"

namespace QuenlorEmulation {

class ImmediateContext;

class Device final : public ComObject<ID3D11Device, ID3D10Multithread, IDXGIDevice, ID3D11VideoDevice> {
 public:
  Device(std::size_t adapterIndex, AdapterDescription adapter, D3D_FEATURE_LEVEL level, UINT flags);
  ~Device() override;

  // ID3D11Device
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                         ID3D11Buffer** buffer) override;
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                            ID3D11Texture2D** texture) override;
  // Views and shaders (PipelineObjects.cpp)
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                     ID3D11ShaderResourceView** view) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                   ID3D11RenderTargetView** view) override;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* byteCode, SIZE_T byteCodeLength,
                                               ID3D11ClassLinkage* classLinkage, ID3D11VertexShader** shader) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* byteCode, SIZE_T byteCodeLength,
                                              ID3D11ClassLinkage* classLinkage, ID3D11PixelShader** shader) override;
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override;
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override;

  // ID3D10Multithread
  void STDMETHODCALLTYPE Enter() override;
  void STDMETHODCALLTYPE Leave() override;
  BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL protect) override;
  BOOL STDMETHODCALLTYPE GetMultithreadProtected() override;

  // IDXGIDevice
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override;
  HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) override;

  // ID3D11VideoDevice (VideoProcessor.cpp)
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                                           ID3D11VideoProcessorEnumerator** enumerator) override;
  HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator, UINT rateConversionIndex,
                                                 ID3D11VideoProcessor** processor) override;
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(ID3D11Resource* resource,
                                                          ID3D11VideoProcessorEnumerator* enumerator,
                                                          const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                                          ID3D11VideoProcessorInputView** view) override;
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(ID3D11Resource* resource,
                                                           ID3D11VideoProcessorEnumerator* enumerator,
                                                           const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                                           ID3D11VideoProcessorOutputView** view) override;

  // For the rest of the emulation.
  const AdapterDescription& Adapter() const { return adapter_; }
  std::size_t AdapterIndex() const { return adapterIndex_; }
  bool Removed() const { return removedReason_.load() != S_OK; }
  void Remove(HRESULT reason);
  ImmediateContext& Context() { return *context_; }
  // Holds the device's lock when multithread protection is on (always
  // taken by the emulation's own threads, which Windows would serialise too).
  std::unique_lock<std::recursive_mutex> LockContext();
  std::unique_lock<std::recursive_mutex> LockAlways() { return std::unique_lock<std::recursive_mutex>(lock_); }
  bool TryLock() { return std::unique_lock<std::recursive_mutex>(lock_, std::try_to_lock).owns_lock(); }

  static Device* From(IUnknown* device);
  // The device an emulated device child belongs to, or null.
  static Device* OwnerOf(IUnknown* child);

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  std::size_t adapterIndex_;
  AdapterDescription adapter_;
  D3D_FEATURE_LEVEL level_;
  UINT flags_;
  std::atomic<HRESULT> removedReason_{S_OK};
  std::atomic<bool> protected_{false};
  std::recursive_mutex lock_;
  std::unique_ptr<ImmediateContext> context_;
};

// Removes a device as a driver reset or an unplugged adapter does.
void RemoveDevice(ID3D11Device* device, HRESULT reason = DXGI_ERROR_DEVICE_REMOVED);
// Removes every live device of the machine's adapter with this LUID.
void RemoveDevicesOnAdapter(const LUID& luid, HRESULT reason = DXGI_ERROR_DEVICE_REMOVED);
std::size_t LiveDeviceCount();
// Live devices that are not multithread-protected (ID3D10Multithread).
std::size_t UnprotectedLiveDeviceCount();
// Whether the calling thread could take the device's lock now (it is let
// go at once): false while another thread holds it, as Enter does.
bool DeviceLockIsFree(ID3D11Device* device);

}  // namespace QuenlorEmulation

// A dropped call: void methods of Direct3D report nothing, they just do not
// happen, and that is what a scripted failure of one does.
#define EMULATED_VOID_CALL(...)                                               \
  const ::QuenlorEmulation::EmulatedCallScope emulatedCallScope(__VA_ARGS__); \
  if (FAILED(emulatedCallScope.Fault())) return
