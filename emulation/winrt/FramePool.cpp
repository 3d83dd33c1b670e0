// The free-threaded Direct3D11CaptureFramePool, its frames and their
// surfaces. A frame holds its pool buffer until it is closed or released;
// its surface gives the buffer's ID3D11Texture2D on the pool's device.
#include <new>

#include "emulation/winrt/FramePoolCore.h"
#include "emulation/winrt/RuntimeObject.h"

namespace QuenlorEmulation {
namespace {

using namespace QuenlorNative::WinRt;
using QuenlorNative::ComPtr;

constexpr wchar_t kFrameClass[] = L"Windows.Graphics.Capture.Direct3D11CaptureFrame";
constexpr wchar_t kSurfaceClass[] = L"Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface";

class CaptureSurface final : public Closable<RuntimeObject<IDirect3DSurface, IDirect3DDxgiInterfaceAccess, IClosable>> {
 public:
  explicit CaptureSurface(ComPtr<ID3D11Texture2D> texture) : Closable(kSurfaceClass), texture_(std::move(texture)) {}

  HRESULT STDMETHODCALLTYPE get_Description(Direct3DSurfaceDescription* value) override {
    EMULATED_RUNTIME_CALL("IDirect3DSurface::get_Description");
    if (value == nullptr) return E_POINTER;
    D3D11_TEXTURE2D_DESC desc{};
    texture_->GetDesc(&desc);
    value->Width = static_cast<INT32>(desc.Width);
    value->Height = static_cast<INT32>(desc.Height);
    value->Format = static_cast<DirectXPixelFormat>(desc.Format);
    value->MultisampleDescription = {static_cast<INT32>(desc.SampleDesc.Count),
                                     static_cast<INT32>(desc.SampleDesc.Quality)};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    EMULATED_CALL("IDirect3DDxgiInterfaceAccess::GetInterface", Identity(), &iid);
    if (Closed()) return RO_E_CLOSED;
    return texture_->QueryInterface(iid, object);
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IDirect3DSurface || iid == IID_IInspectable) return static_cast<IDirect3DSurface*>(this);
    if (iid == IID_IDirect3DDxgiInterfaceAccess) return static_cast<IDirect3DDxgiInterfaceAccess*>(this);
    if (iid == IID_IClosable) return static_cast<IClosable*>(this);
    return nullptr;
  }

 private:
  ComPtr<ID3D11Texture2D> texture_;
};

class CaptureFrame final : public Closable<RuntimeObject<IDirect3D11CaptureFrame, IClosable>> {
 public:
  explicit CaptureFrame(ArrivedFrame frame) : Closable(kFrameClass), frame_(std::move(frame)) {}
  // Releasing a frame without closing it gives its buffer back too.
  ~CaptureFrame() override { OnClose(); }

  HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** value) override {
    EMULATED_RUNTIME_CALL("IDirect3D11CaptureFrame::get_Surface");
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    return NoThrow([&] {
      *value = new CaptureSurface(frame_.buffer->texture);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) override {
    EMULATED_RUNTIME_CALL("IDirect3D11CaptureFrame::get_SystemRelativeTime");
    if (value == nullptr) return E_POINTER;
    value->Duration = frame_.systemRelativeTime;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) override {
    EMULATED_RUNTIME_CALL("IDirect3D11CaptureFrame::get_ContentSize");
    if (value == nullptr) return E_POINTER;
    *value = frame_.contentSize;
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IDirect3D11CaptureFrame || iid == IID_IInspectable) {
      return static_cast<IDirect3D11CaptureFrame*>(this);
    }
    if (iid == IID_IClosable) return static_cast<IClosable*>(this);
    return nullptr;
  }
  void OnClose() override {
    if (frame_.buffer != nullptr) frame_.buffer->inUse = false;
    frame_.buffer.reset();
  }

 private:
  ArrivedFrame frame_;
};

class FramePool final : public Closable<RuntimeObject<IDirect3D11CaptureFramePool, IClosable>> {
 public:
  explicit FramePool(std::shared_ptr<FramePoolCore> core)
      : Closable(kDirect3D11CaptureFramePoolClass), core_(std::move(core)) {}
  ~FramePool() override { core_->Close(); }

  HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, DirectXPixelFormat pixelFormat, INT32 numberOfBuffers,
                                     SizeInt32 size) override {
    // The pixel format is the call's value, so a test sees which pool it asked for.
    EMULATED_CALL("IDirect3D11CaptureFramePool::Recreate", Identity(), nullptr,
                  static_cast<std::uint64_t>(pixelFormat));
    if (Closed()) return RO_E_CLOSED;
    ComPtr<ID3D11Device> d3d11;
    const HRESULT hr = DeviceBehind(device, &d3d11);
    if (FAILED(hr)) return hr;
    return NoThrow([&] { return core_->Configure(d3d11, pixelFormat, numberOfBuffers, size); });
  }
  HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) override {
    EMULATED_RUNTIME_CALL("IDirect3D11CaptureFramePool::TryGetNextFrame");
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    return NoThrow([&] {
      std::optional<ArrivedFrame> frame;
      const HRESULT hr = core_->TakeFrame(&frame);
      if (FAILED(hr) || !frame) return hr;
      *result = new CaptureFrame(std::move(*frame));
      return S_OK;
    });
  }
  // A handler is accepted and never called: the machine's frames arrive
  // when the pool is polled.
  HRESULT STDMETHODCALLTYPE add_FrameArrived(FramePoolFrameArrivedHandler* handler,
                                             EventRegistrationToken* token) override {
    EMULATED_RUNTIME_CALL("IDirect3D11CaptureFramePool::add_FrameArrived");
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    token->value = ++handlers_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken /*token*/) override {
    EMULATED_RUNTIME_CALL("IDirect3D11CaptureFramePool::remove_FrameArrived");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                 IGraphicsCaptureSession** result) override {
    EMULATED_RUNTIME_CALL("IDirect3D11CaptureFramePool::CreateCaptureSession");
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    CapturedMonitor monitor;
    const HRESULT hr = MonitorOfItem(item, &monitor);
    if (FAILED(hr)) return hr;
    core_->Bind(monitor);
    return NoThrow([&] { return QuenlorEmulation::CreateCaptureSession(core_, monitor, result); });
  }
  // A free-threaded pool has no dispatcher queue.
  HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IDispatcherQueue** value) override {
    EMULATED_RUNTIME_CALL("IDirect3D11CaptureFramePool::get_DispatcherQueue");
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IDirect3D11CaptureFramePool || iid == IID_IInspectable) {
      return static_cast<IDirect3D11CaptureFramePool*>(this);
    }
    if (iid == IID_IClosable) return static_cast<IClosable*>(this);
    return nullptr;
  }
  void OnClose() override { core_->Close(); }

 private:
  std::shared_ptr<FramePoolCore> core_;
  std::atomic<INT64> handlers_{0};
};

class FramePoolStatics final : public RuntimeObject<IDirect3D11CaptureFramePoolStatics2> {
 public:
  FramePoolStatics() : RuntimeObject(kDirect3D11CaptureFramePoolClass) {}

  HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device, DirectXPixelFormat pixelFormat,
                                               INT32 numberOfBuffers, SizeInt32 size,
                                               IDirect3D11CaptureFramePool** result) override {
    EMULATED_CALL("IDirect3D11CaptureFramePoolStatics2::CreateFreeThreaded", Identity(), nullptr,
                  static_cast<std::uint64_t>(pixelFormat));
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    ComPtr<ID3D11Device> d3d11;
    const HRESULT hr = DeviceBehind(device, &d3d11);
    if (FAILED(hr)) return hr;
    return NoThrow([&] {
      auto core = std::make_shared<FramePoolCore>();
      const HRESULT configured = core->Configure(d3d11, pixelFormat, numberOfBuffers, size);
      if (FAILED(configured)) return configured;
      *result = new FramePool(std::move(core));
      return S_OK;
    });
  }

 protected:
  void* FindInterface(REFIID iid) override {
    return iid == IID_IDirect3D11CaptureFramePoolStatics2 || iid == IID_IInspectable
               ? static_cast<IDirect3D11CaptureFramePoolStatics2*>(this)
               : nullptr;
  }
};

}  // namespace

HRESULT CreateFramePoolFactory(REFIID iid, void** factory) {
  auto* created = new FramePoolStatics();
  const HRESULT hr = created->QueryInterface(iid, factory);
  created->Release();
  return hr;
}

}  // namespace QuenlorEmulation
