// Captures one monitor through Windows Graphics Capture on the encoder's own
// device: a free-threaded pool of two frames drained without waiting, HDR
// desktops taken as 16-bit float and tone-mapped to BGRA, and a copy of the
// last delivered frame given out again once a second while nothing changes.
// Each failing step leaves its operation text and result for the engine.
#pragma once

#include <cstdint>

#include "capture/CaptureItemClosedHandler.h"
#include "capture/CaptureSource.h"
#include "capture/GpuFrameCache.h"
#include "capture/HdrToneMapper.h"
#include "capture/MonitorColorInfo.h"
#include "platform/ComPtr.h"
#include "platform/ComponentError.h"
#include "platform/Platform.h"
#include "platform/WinRtCapture.h"

namespace QuenlorNative {

class WindowsGraphicsCapture final : public CaptureSource {
 public:
  WindowsGraphicsCapture();
  ~WindowsGraphicsCapture();
  WindowsGraphicsCapture(const WindowsGraphicsCapture&) = delete;
  WindowsGraphicsCapture& operator=(const WindowsGraphicsCapture&) = delete;

  HRESULT Initialize(ID3D11Device* device, HMONITOR monitor) override;
  HRESULT TryGetNextFrame(ID3D11Texture2D** texture, std::uint32_t* contentWidth,
                          std::uint32_t* contentHeight) override;
  // Gives the held frame back to the pool, which has only two.
  void ReleaseFrame() override;
  void Reset() override;

  bool IsActive() const override { return active_; }
  const wchar_t* Name() const override { return L"Windows Graphics Capture"; }
  const wchar_t* DiagnosticName() const override { return L"windows-graphics"; }
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  bool IsHdr() const override { return active_ && colorInfo_.isHdr; }
  // An HDR desktop is taken as 16-bit float and always tone-mapped.
  bool IsHdrToneMapped() const override { return IsHdr(); }
  float SdrWhiteNits() const override { return colorInfo_.sdrWhiteLevel * 80.0f; }
  float PeakLuminance() const override { return colorInfo_.peakLuminance; }
  DXGI_FORMAT SourceFormat() const override {
    return IsHdr() ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_B8G8R8A8_UNORM;
  }
  // The cached image of an idle desktop was given out again.
  bool LastFrameRedelivered() const override { return redelivered_; }
  const ComponentError& LastError() const override { return lastError_; }

 private:
  using IDirect3DDevice = WinRt::IDirect3DDevice;
  using IGraphicsCaptureItem = WinRt::IGraphicsCaptureItem;
  using IDirect3D11CaptureFramePool = WinRt::IDirect3D11CaptureFramePool;
  using IGraphicsCaptureSession = WinRt::IGraphicsCaptureSession;
  using IDirect3D11CaptureFrame = WinRt::IDirect3D11CaptureFrame;

  HRESULT StartSession(ID3D11Device* device, HMONITOR monitor);
  HRESULT RefreshColorInfo();
  HRESULT RecreateFramePool(bool hdr);
  HRESULT DeliverFrame(ComPtr<IDirect3D11CaptureFrame> frame, ID3D11Texture2D** texture, std::uint32_t* contentWidth,
                       std::uint32_t* contentHeight);
  HRESULT SetErrorOperation(const wchar_t* operation, HRESULT result) { return lastError_.Set(operation, result); }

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
  ComponentError lastError_;
};

}  // namespace QuenlorNative
