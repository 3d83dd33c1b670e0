// Desktop Duplication over the machine's monitors. A session shows the
// monitor's desktop (from its source: the synthetic picture or an X screen)
// in one texture of its own that it refreshes when the picture moved on; with
// nothing new since the last frame (desktop and pointer alike),
// AcquireNextFrame times out at once: the synthetic desktop moves on with the
// machine's clock and an X screen's changes are already known, so there is
// nothing to wait for. A mode change, a desktop switch or an HDR toggle loses
// the session.
#include "emulation/dxgi/Duplication.h"

#include <mutex>
#include <new>
#include <optional>

#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/desktop/MonitorDesktop.h"
#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"

const IID IID_IDXGIOutputDuplication = {0x191cfac3, 0xa341, 0x470d, {0xb2, 0x6e, 0xa8, 0x64, 0xf4, 0x28, 0x31, 0x9c}};
const IID IID_IDXGIDeviceSubObject = {0x3d3e0379, 0xf9de, 0x4d58, {0xbb, 0x6c, 0x18, 0xd6, 0x29, 0x92, 0xf1, 0xa6}};
const IID IID_IDXGIResource = {0x035f3ab4, 0x482e, 0x4e50, {0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b}};
const IID IID_IDXGISurface = {0xcafcb56c, 0x6ac3, 0x4889, {0xbf, 0x47, 0x9e, 0x23, 0xbb, 0xd2, 0x60, 0xec}};
const IID IID_IDXGISurface1 = {0x4ae63092, 0x6327, 0x4c1b, {0x80, 0xae, 0xbf, 0xe1, 0x2e, 0xa3, 0x2b, 0x86}};

namespace QuenlorEmulation {
namespace {

using QuenlorNative::ComPtr;

// Present and mouse times are QueryPerformanceCounter readings; the machine's
// counter runs at 10 MHz from the clock's zero, offset by one tick so that a
// real time is never 0 (which means "not updated").
LONGLONG CounterAt(std::uint64_t nowMs) { return static_cast<LONGLONG>(nowMs) * 10000 + 1; }

class OutputDuplication final : public ComObject<IDXGIOutputDuplication> {
 public:
  OutputDuplication(ComPtr<ID3D11Device> device, std::size_t monitorIndex, const MonitorDescription& monitor,
                    MonitorDesktop& desktop, DXGI_FORMAT format, std::uint64_t generation)
      : monitors_(Machine().Monitors()),
        device_(std::move(device)),
        monitorIndex_(monitorIndex),
        monitor_(monitor),
        desktop_(desktop),
        format_(format),
        generation_(generation),
        width_(desktop.Width()),
        height_(desktop.Height()) {}
  // The caller counted the session (StartDuplication).
  ~OutputDuplication() override { monitors_.EndDuplication(monitorIndex_); }

  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override {
    EMULATED_CALL("IDXGIObject::GetParent", static_cast<IDXGIOutputDuplication*>(this), &iid);
    if (parent == nullptr) return E_INVALIDARG;
    *parent = nullptr;
    return E_NOINTERFACE;
  }

  void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override {
    // A dropped call leaves the description as the caller made it.
    const EmulatedCallScope call("IDXGIOutputDuplication::GetDesc", static_cast<IDXGIOutputDuplication*>(this));
    if (FAILED(call.Fault()) || desc == nullptr) return;
    *desc = DXGI_OUTDUPL_DESC{};
    desc->ModeDesc.Width = Width();
    desc->ModeDesc.Height = Height();
    desc->ModeDesc.RefreshRate = {60, 1};
    desc->ModeDesc.Format = format_;
    desc->ModeDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE;
    desc->Rotation = static_cast<DXGI_MODE_ROTATION>(monitor_.rotation);
    desc->DesktopImageInSystemMemory = FALSE;
  }

  HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT /*timeoutInMilliseconds*/, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                             IDXGIResource** desktopResource) override {
    EMULATED_CALL("IDXGIOutputDuplication::AcquireNextFrame", static_cast<IDXGIOutputDuplication*>(this));
    if (frameInfo == nullptr || desktopResource == nullptr) return E_INVALIDARG;
    *desktopResource = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = Machine().Clock().NowMilliseconds();
    const MonitorState state = Machine().Monitors().Read(monitorIndex_);
    if (state.sessionGeneration != generation_) return DXGI_ERROR_ACCESS_LOST;
    // The previous frame must be given back first.
    if (frameHeld_) return DXGI_ERROR_INVALID_CALL;
    if (Device* device = Device::From(device_.Get()); device != nullptr && device->Removed()) {
      return DXGI_ERROR_DEVICE_REMOVED;
    }

    const DesktopChanges changes = desktop_.Changes();
    const bool desktopMoved = !lastFrame_ || *lastFrame_ != changes.frame;
    const bool pointerMoved = !lastFrame_ || changes.cursorUpdates != lastPointerUpdates_;
    if (!desktopMoved && !pointerMoved) return DXGI_ERROR_WAIT_TIMEOUT;

    std::uint64_t frame = lastFrame_.value_or(0);
    if (desktopMoved || texture_ == nullptr) {
      const HRESULT hr = Render(lastFrame_.value_or(0), frame);
      if (FAILED(hr)) return hr;
    }
    *frameInfo = DXGI_OUTDUPL_FRAME_INFO{};
    if (desktopMoved) {
      frameInfo->AccumulatedFrames = static_cast<UINT>(lastFrame_ && frame > *lastFrame_ ? frame - *lastFrame_ : 1);
      frameInfo->LastPresentTime.QuadPart = CounterAt(now);
    }
    std::uint64_t pointerUpdates = changes.cursorUpdates;
    // The pointer is reported only when it changed since the last frame.
    if (pointerMoved) {
      // Changes (or the drawing) has just asked where the pointer is.
      const DesktopCursor cursor = desktop_.CursorAsLastPolled();
      pointerUpdates = cursor.updates;
      frameInfo->LastMouseUpdateTime.QuadPart = CounterAt(cursor.updateTick);
      frameInfo->PointerPosition.Position = POINT{cursor.x, cursor.y};
      frameInfo->PointerPosition.Visible = cursor.visible ? TRUE : FALSE;
    }
    lastFrame_ = frame;
    lastPointerUpdates_ = pointerUpdates;
    frameHeld_ = true;
    IDXGIResource* resource = nullptr;
    const HRESULT hr = texture_->QueryInterface(IID_IDXGIResource, reinterpret_cast<void**>(&resource));
    if (FAILED(hr)) return hr;
    *desktopResource = resource;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ReleaseFrame() override {
    EMULATED_CALL("IDXGIOutputDuplication::ReleaseFrame", static_cast<IDXGIOutputDuplication*>(this));
    std::lock_guard<std::mutex> lock(mutex_);
    if (Machine().Monitors().Read(monitorIndex_).sessionGeneration != generation_) return DXGI_ERROR_ACCESS_LOST;
    if (!frameHeld_) return DXGI_ERROR_INVALID_CALL;
    frameHeld_ = false;
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    return iid == IID_IDXGIOutputDuplication || iid == IID_IDXGIObject ? static_cast<IDXGIOutputDuplication*>(this)
                                                                       : nullptr;
  }

 private:
  // The session keeps the size of the mode it was made under; a mode change
  // loses it, and the next session has the new size.
  UINT Width() const { return width_; }
  UINT Height() const { return height_; }

  // Draws the picture shown now into the session's texture; `frame` gets its
  // number (`seen`: the newest this session has had).
  HRESULT Render(std::uint64_t seen, std::uint64_t& frame) {
    if (texture_ == nullptr) {
      D3D11_TEXTURE2D_DESC desc{};
      desc.Width = Width();
      desc.Height = Height();
      desc.MipLevels = 1;
      desc.ArraySize = 1;
      desc.Format = format_;
      desc.SampleDesc = {1, 0};
      desc.Usage = D3D11_USAGE_DEFAULT;
      desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
      const HRESULT hr = device_->CreateTexture2D(&desc, nullptr, texture_.GetAddressOf());
      if (FAILED(hr)) return hr;
    }
    Texture2D* texture = Texture2D::From(texture_.Get());
    Device* device = Device::From(device_.Get());
    const auto lock = device->LockContext();
    Subresource& image = texture->At(0);
    const DesktopPixelFormat format =
        format_ == DXGI_FORMAT_R16G16B16A16_FLOAT ? DesktopPixelFormat::ScRgb16f : DesktopPixelFormat::Bgra8;
    // A desktop that can no longer be read changed its mode under the session.
    if (!desktop_.Draw(format, image.pages.Overwrite(), image.rowPitch, width_, height_, seen, frame))
      return DXGI_ERROR_ACCESS_LOST;
    return S_OK;
  }

  MonitorStates& monitors_;  // the machine's, which outlives its sessions
  ComPtr<ID3D11Device> device_;
  std::size_t monitorIndex_;
  MonitorDescription monitor_;
  MonitorDesktop& desktop_;  // the machine's, which outlives its sessions
  DXGI_FORMAT format_;
  std::uint64_t generation_;
  UINT width_;
  UINT height_;
  std::mutex mutex_;
  ComPtr<ID3D11Texture2D> texture_;
  std::optional<std::uint64_t> lastFrame_;
  std::uint64_t lastPointerUpdates_ = 0;
  bool frameHeld_ = false;
};

}  // namespace

HRESULT CreateOutputDuplication(std::size_t adapter, std::size_t output, IUnknown* device, const DXGI_FORMAT* formats,
                                UINT formatCount, IDXGIOutputDuplication** duplication) {
  if (duplication == nullptr) return E_INVALIDARG;
  *duplication = nullptr;
  ComPtr<ID3D11Device> d3dDevice;
  if (device == nullptr ||
      FAILED(device->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(d3dDevice.GetAddressOf())))) {
    return E_INVALIDARG;
  }
  // Only a device of the adapter that drives the output can duplicate it.
  const Device* ours = Device::From(d3dDevice.Get());
  if (ours == nullptr || ours->AdapterIndex() != adapter) return E_INVALIDARG;

  const std::size_t monitorIndex = Machine().MonitorIndex(adapter, output);
  const MonitorState state = Machine().Monitors().Read(monitorIndex);
  DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM;
  if (formats != nullptr) {
    bool bgra = false;
    bool half = false;
    for (UINT index = 0; index < formatCount; ++index) {
      bgra = bgra || formats[index] == DXGI_FORMAT_B8G8R8A8_UNORM;
      half = half || formats[index] == DXGI_FORMAT_R16G16B16A16_FLOAT;
    }
    // An HDR desktop comes as it is composed when the caller takes 16-bit
    // float; an SDR desktop always as B8G8R8A8.
    if (state.hdr && half) {
      format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    } else if (!bgra) {
      return DXGI_ERROR_UNSUPPORTED;
    }
  }
  const MonitorDescription& monitor = Machine().Description().adapters[adapter].outputs[output];
  // A screen out of reach cannot be duplicated, as the secure desktop cannot.
  MonitorDesktop* desktop = Machine().Desktops().Of(monitorIndex);
  if (desktop == nullptr) return E_ACCESSDENIED;
  // "The calling application is already duplicating this desktop output."
  if (!Machine().Monitors().StartDuplication(monitorIndex)) return E_INVALIDARG;
  const HRESULT made = NoThrow([&] {
    auto* created = new OutputDuplication(d3dDevice, monitorIndex, monitor, *desktop, format, state.sessionGeneration);
    *duplication = created;
    return S_OK;
  });
  if (FAILED(made)) Machine().Monitors().EndDuplication(monitorIndex);
  return made;
}

}  // namespace QuenlorEmulation
