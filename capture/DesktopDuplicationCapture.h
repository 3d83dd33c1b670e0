// Captures one monitor with DXGI Desktop Duplication on the encoder's own
// device: never waits for a frame, copies each desktop image into a texture
// of its own (with the cursor painted in), re-delivers the last image once a
// second while the desktop is idle, and reports a change of the monitor's
// colour state as a lost session so that the engine rebuilds it. Each
// failing step leaves its operation text and result for the engine.
#pragma once

#include <cstdint>

#include "capture/CaptureSource.h"
#include "capture/DesktopFrameProcessor.h"
#include "capture/MonitorColorInfo.h"
#include "platform/ComPtr.h"
#include "platform/ComponentError.h"
#include "platform/Platform.h"

namespace QuenlorNative {

class DesktopDuplicationCapture final : public CaptureSource {
 public:
  DesktopDuplicationCapture();
  ~DesktopDuplicationCapture();
  DesktopDuplicationCapture(const DesktopDuplicationCapture&) = delete;
  DesktopDuplicationCapture& operator=(const DesktopDuplicationCapture&) = delete;

  HRESULT Initialize(ID3D11Device* device, HMONITOR monitor) override;
  // The texture is a copy of the desktop image, which is given back to the
  // duplication inside TryGetNextFrame already.
  HRESULT TryGetNextFrame(ID3D11Texture2D** texture, std::uint32_t* contentWidth,
                          std::uint32_t* contentHeight) override;
  void ReleaseFrame() override {}
  void Reset() override;

  bool IsActive() const override { return active_; }
  const wchar_t* Name() const override { return L"Desktop Duplication"; }
  const wchar_t* DiagnosticName() const override { return L"desktop-duplication"; }
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  bool IsHdr() const override { return active_ && colorInfo_.isHdr; }
  bool IsHdrToneMapped() const override { return active_ && frameProcessor_.IsHdrToneMapped(); }
  float SdrWhiteNits() const override { return colorInfo_.sdrWhiteLevel * 80.0f; }
  float PeakLuminance() const override { return colorInfo_.peakLuminance; }
  DXGI_FORMAT SourceFormat() const override { return sourceFormat_; }
  bool LastFrameRedelivered() const override { return redelivered_; }
  const ComponentError& LastError() const override { return lastError_; }
  bool UsesDuplicateOutput1() const { return usesDuplicateOutput1_; }

 private:
  HRESULT RefreshColorInfo();
  HRESULT CompositeCursor(const DXGI_OUTDUPL_POINTER_POSITION& pointerPosition);
  HRESULT SetErrorOperation(const wchar_t* operation, HRESULT result) { return lastError_.Set(operation, result); }

  ComPtr<IDXGIOutputDuplication> duplication_;
  DesktopFrameProcessor frameProcessor_;
  MonitorColorInfo colorInfo_;
  HMONITOR monitor_;
  std::uint64_t lastColorCheckTick_;
  DXGI_FORMAT sourceFormat_;
  DXGI_OUTDUPL_POINTER_POSITION lastPointerPosition_;
  std::uint64_t lastFrameTick_;
  std::uint32_t width_;
  std::uint32_t height_;
  bool hasFrame_;
  bool redelivered_;
  bool active_;
  bool usesDuplicateOutput1_;
  ComponentError lastError_;
};

}  // namespace QuenlorNative
