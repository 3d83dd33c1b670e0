#include "emulation/winrt/FramePoolCore.h"

#include <algorithm>

#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/winrt/CapturePicture.h"

namespace QuenlorEmulation {

using namespace QuenlorNative::WinRt;
using QuenlorNative::ComPtr;

HRESULT FramePoolCore::Configure(ComPtr<ID3D11Device> device, DirectXPixelFormat format, INT32 numberOfBuffers,
                                 SizeInt32 size) {
  if (format != DirectXPixelFormat_B8G8R8A8UIntNormalized && format != DirectXPixelFormat_R16G16B16A16Float) {
    return E_INVALIDARG;
  }
  if (numberOfBuffers < 1 || size.Width < 1 || size.Height < 1) return E_INVALIDARG;
  const std::uint32_t count =
      static_cast<std::uint32_t>(numberOfBuffers) + Machine().Description().graphicsCapture.extraPoolBuffers;
  std::vector<std::shared_ptr<CaptureBuffer>> buffers;
  for (std::uint32_t index = 0; index < count; ++index) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(size.Width);
    desc.Height = static_cast<UINT>(size.Height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = static_cast<DXGI_FORMAT>(format);
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = Machine().Description().graphicsCapture.poolBindFlags;
    auto buffer = std::make_shared<CaptureBuffer>();
    const HRESULT hr = device->CreateTexture2D(&desc, nullptr, buffer->texture.GetAddressOf());
    if (FAILED(hr)) return hr;
    buffers.push_back(std::move(buffer));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = std::move(device);
  format_ = static_cast<DXGI_FORMAT>(format);
  // Frames still held keep their old buffers; waiting ones are gone, and
  // the compositor sends the picture again into the new buffers.
  buffers_ = std::move(buffers);
  waiting_.clear();
  lastPicture_.reset();
  return S_OK;
}

void FramePoolCore::Bind(const CapturedMonitor& monitor) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitor_ = monitor;
}

void FramePoolCore::StartCapture(bool cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  capturing_ = true;
  cursor_ = cursor;
  lastPicture_.reset();
}

void FramePoolCore::SetCursorCapture(bool cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_ = cursor;
}

void FramePoolCore::StopCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  capturing_ = false;
}

void FramePoolCore::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  capturing_ = false;
  waiting_.clear();
  buffers_.clear();
  device_.Reset();
}

HRESULT FramePoolCore::TakeFrame(std::optional<ArrivedFrame>* frame) {
  frame->reset();
  std::optional<std::size_t> sourceLost;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return RO_E_CLOSED;
    // The pool of a closed item is not closed: it only has nothing more to
    // give. Windows says that the item went away through its Closed event.
    if (monitor_ && ItemClosedBySystem(*monitor_)) return S_OK;
    if (Device* device = Device::From(device_.Get()); device != nullptr && device->Removed()) {
      return DXGI_ERROR_DEVICE_REMOVED;
    }
    if (!CatchUp()) {
      sourceLost = monitor_->index;
    } else if (!waiting_.empty()) {
      *frame = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }
  // A desktop that cannot be read any more went away under the item, as a
  // monitor does: the system closes its items (out of the pool's lock, for
  // the event runs the handlers).
  if (sourceLost) Machine().Monitors().CloseCaptureItems(*sourceLost);
  return S_OK;
}

std::shared_ptr<CaptureBuffer> FramePoolCore::FreeBuffer() {
  for (const auto& buffer : buffers_) {
    if (!buffer->inUse) return buffer;
  }
  return nullptr;
}

bool FramePoolCore::CatchUp() {
  if (!capturing_ || !monitor_) return true;
  MonitorDesktop* desktop = Machine().Desktops().Of(monitor_->index);
  if (desktop == nullptr) return false;
  // While the application holds a frame, the compositor fills another
  // buffer at its next refresh (60 Hz), not at every look: the looks of
  // one drain, microseconds apart, would otherwise each compose again (and
  // each ask an X server what changed).
  const std::uint64_t nowMs = Machine().Clock().NowMilliseconds();
  const bool frameHeld = std::any_of(buffers_.begin(), buffers_.end(), [this](const auto& buffer) {
    return buffer->inUse && std::none_of(waiting_.begin(), waiting_.end(),
                                         [&](const ArrivedFrame& frame) { return frame.buffer == buffer; });
  });
  if (frameHeld && nowMs - lastArrivalMs_ < kCompositorRefreshMilliseconds) return true;
  const MonitorState state = Machine().Monitors().Read(monitor_->index);
  const DesktopChanges changes = desktop->Changes();

  // One arrival per picture since the last; a frame also when only the
  // pointer (captured), the HDR state or the mode changed. Only as many as
  // there are free buffers are kept; the compositor drops the rest.
  std::uint64_t arrivals = 1;
  if (lastPicture_) {
    const bool othersChanged = (cursor_ && changes.cursorUpdates != lastCursorUpdates_) || state.hdr != lastHdr_ ||
                               state.modeWidth != lastModeWidth_ || state.modeHeight != lastModeHeight_;
    arrivals = changes.frame > *lastPicture_ ? changes.frame - *lastPicture_ : (othersChanged ? 1 : 0);
  }
  const CaptureContent content{state.modeWidth, state.modeHeight, state.hdr, cursor_};
  const INT64 now = static_cast<INT64>(nowMs) * 10000;
  Texture2D* drawn = nullptr;
  std::uint64_t drawnFrame = 0;
  for (std::uint64_t arrival = 0; arrival < arrivals; ++arrival) {
    std::shared_ptr<CaptureBuffer> buffer = FreeBuffer();
    if (buffer == nullptr) break;
    Texture2D* texture = Texture2D::From(buffer->texture.Get());
    {
      const auto lock = texture->Owner().LockContext();
      // Every arrival of this catch-up shows the desktop as it is now: drawn
      // once, the other buffers share its pages as a copy would.
      if (drawn != nullptr) {
        texture->At(0).pages.Share(drawn->At(0).pages);
      } else if (!RenderCaptureContent(*desktop, texture->At(0), format_, content, state.sdrWhiteNits,
                                       lastPicture_.value_or(0), drawnFrame)) {
        return false;
      }
    }
    drawn = texture;
    buffer->inUse = true;
    waiting_.push_back(ArrivedFrame{buffer, SizeInt32{state.modeWidth, state.modeHeight}, now});
  }
  if (drawn != nullptr) lastArrivalMs_ = nowMs;
  // A picture shared from another session may be older than the desktop's
  // number: the change after it is still to come.
  lastPicture_ = drawn != nullptr ? drawnFrame : changes.frame;
  lastCursorUpdates_ = changes.cursorUpdates;
  lastHdr_ = state.hdr;
  lastModeWidth_ = state.modeWidth;
  lastModeHeight_ = state.modeHeight;
  return true;
}

}  // namespace QuenlorEmulation
