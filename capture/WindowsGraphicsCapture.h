// Captures one monitor through Windows Graphics Capture on the encoder's own
// device: a free-threaded pool of two frames drained without waiting, HDR
// desktops taken as 16-bit float and tone-mapped to BGRA, and a copy of the
// last delivered frame given out again once a second while nothing changes.
// Each failing step leaves its operation text and result for the engine.
#pragma once

#include <cstdint>

#include "capture/CaptureItemClosedHandler.h"
#include "capture/GpuFrameCache.h"
#include "capture/HdrToneMapper.h"
#include "capture/MonitorColorInfo.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"
#include "platform/WinRtCapture.h"

namespace QuenlorNative {

class WindowsGraphicsCapture {
 public:
  WindowsGraphicsCapture();
  ~WindowsGraphicsCapture();
  WindowsGraphicsCapture(const WindowsGraphicsCapture&) = delete;
  WindowsGraphicsCapture& operator=(const WindowsGraphicsCapture&) = delete;

  HRESULT Initialize(ID3D11Device* device, HMONITOR monitor);
  // S_OK: a texture (one added reference), valid until ReleaseFrame or the
  // next call, and the frame's content size; S_FALSE: nothing new.
  HRESULT TryGetNextFrame(ID3D11Texture2D** texture, std::uint32_t* contentWidth, std::uint32_t* contentHeight);
  // Gives the held frame back to the pool, which has only two.
  void ReleaseFrame();
  void Reset();

  bool IsActive() const { return active_; }
  bool IsHdr() const { return active_ && colorInfo_.isHdr; }
  float SdrWhiteNits() const { return colorInfo_.sdrWhiteLevel * 80.0f; }
  float PeakLuminance() const { return colorInfo_.peakLuminance; }
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  // The last frame given out was the cached image of an idle desktop again.
  bool LastFrameRedelivered() const { return redelivered_; }
  const wchar_t* LastErrorOperation() const { return lastErrorOperation_; }
  HRESULT LastErrorResult() const { return lastErrorResult_; }

 private:
  using IDirect3DDevice = WinRt::IDirect3DDevice;
  using IGraphicsCaptureItem = WinRt::IGraphicsCaptureItem;
  using IDirect3D11CaptureFramePool = WinRt::IDirect3D11CaptureFramePool;
  using IGraphicsCaptureSession = WinRt::IGraphicsCaptureSession;
  using IDirect3D11CaptureFrame = WinRt::IDirect3D11CaptureFrame;

  HRESULT StartSession(ID3D11Device* device, HMONITOR monitor);
  HRESULT RefreshColorInfo();
  HRESULT RecreateFramePool(bool hdr);
  HRESULT DeliverFrame(ComPtr<IDirect3D11CaptureFrame> frame, ID3D11Texture2D** texture,
                       std::uint32_t* contentWidth, std::uint32_t* contentHeight);
  HRESULT SetErrorOperation(const wchar_t* operation, HRESULT result);
  void ClearError();

  ComPtr<IDirect3DDevice> device_;
  ComPtr<IGraphicsCaptureItem> item_;
  ComPtr<IDirect3D11CaptureFramePool> framePool_;
  ComPtr<IGraphicsCaptureSession> session_;
  ComPtr<CaptureItemClosedHandler> closedHandler_;
  EventRegistrationToken closedToken_;
  ComPtr<IDirect3D11CaptureFrame> currentFrame_;
  GpuFrameCache frameCache_;
  HdrToneMapper toneMapper_;
  MonitorColorInfo colorInfo_;
  HMONITOR monitor_;
  std::uint64_t lastColorCheckTick_;
  std::uint32_t width_;
  std::uint32_t height_;
  bool redelivered_ = false;
  bool active_;
  const wchar_t* lastErrorOperation_;
  HRESULT lastErrorResult_;
};

}  // namespace QuenlorNative
