// Captures one monitor with DXGI Desktop Duplication on the encoder's own
// device: never waits for a frame, copies each desktop image into a texture
// of its own (with the cursor painted in), re-delivers the last image once a
// second while the desktop is idle, and reports a change of the monitor's
// colour state as a lost session so that the engine rebuilds it. Each
// failing step leaves its operation text and result for the engine.
#pragma once

#include <cstdint>

#include "capture/DesktopFrameProcessor.h"
#include "capture/MonitorColorInfo.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace QuenlorNative {

class DesktopDuplicationCapture {
 public:
  DesktopDuplicationCapture();
  ~DesktopDuplicationCapture();
  DesktopDuplicationCapture(const DesktopDuplicationCapture&) = delete;
  DesktopDuplicationCapture& operator=(const DesktopDuplicationCapture&) = delete;

  HRESULT Initialize(ID3D11Device* device, HMONITOR monitor);
  // S_OK: a texture (one added reference) and its size; S_FALSE: nothing new.
  HRESULT TryGetNextFrame(ID3D11Texture2D** texture, std::uint32_t* contentWidth, std::uint32_t* contentHeight);
  // The duplication frame is given back inside TryGetNextFrame already.
  void ReleaseFrame() {}
  void Reset();

  bool IsActive() const { return active_; }
  bool IsHdr() const { return active_ && colorInfo_.isHdr; }
  bool IsHdrToneMapped() const { return active_ && frameProcessor_.IsHdrToneMapped(); }
  float SdrWhiteNits() const { return colorInfo_.sdrWhiteLevel * 80.0f; }
  float PeakLuminance() const { return colorInfo_.peakLuminance; }
  DXGI_FORMAT SourceFormat() const { return sourceFormat_; }
  bool UsesDuplicateOutput1() const { return usesDuplicateOutput1_; }
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  // The last frame given out was the unchanged image of an idle desktop again.
  bool LastFrameRedelivered() const { return redelivered_; }
  const wchar_t* LastErrorOperation() const { return lastErrorOperation_; }
  HRESULT LastErrorResult() const { return lastErrorResult_; }

 private:
  HRESULT RefreshColorInfo();
  HRESULT CompositeCursor(const DXGI_OUTDUPL_POINTER_POSITION& pointerPosition);
  HRESULT SetErrorOperation(const wchar_t* operation, HRESULT result);
  void ClearError();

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
  const wchar_t* lastErrorOperation_;
  HRESULT lastErrorResult_;
};

}  // namespace QuenlorNative
