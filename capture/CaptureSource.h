// What the engine asks of a capture backend, whichever runs: Windows
// Graphics Capture or Desktop Duplication. Both capture one monitor on the
// encoder's own device without waiting, give an idle desktop's last picture
// again once a second, and leave each failing step's text and result for
// the engine.
#pragma once

#include <cstdint>

#include "platform/ComponentError.h"
#include "platform/Platform.h"

namespace QuenlorNative {

class CaptureSource {
 public:
  virtual HRESULT Initialize(ID3D11Device* device, HMONITOR monitor) = 0;
  // S_OK: a texture (one added reference), valid until ReleaseFrame or the
  // next call, and the frame's content size; S_FALSE: nothing new.
  virtual HRESULT TryGetNextFrame(ID3D11Texture2D** texture, std::uint32_t* contentWidth,
                                  std::uint32_t* contentHeight) = 0;
  // Gives the polled frame back to the backend.
  virtual void ReleaseFrame() = 0;
  virtual void Reset() = 0;

  virtual bool IsActive() const = 0;
  // The backend as the host reads it ("Windows Graphics Capture"), and as the
  // diagnostic line's `capture` key does ("windows-graphics").
  virtual const wchar_t* Name() const = 0;
  virtual const wchar_t* DiagnosticName() const = 0;
  // The size of the pictures it captures.
  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
  // The monitor's colour state, the format frames are captured in, and
  // whether an HDR desktop comes out tone-mapped to SDR.
  virtual bool IsHdr() const = 0;
  virtual bool IsHdrToneMapped() const = 0;
  virtual float SdrWhiteNits() const = 0;
  virtual float PeakLuminance() const = 0;
  virtual DXGI_FORMAT SourceFormat() const = 0;
  // The last frame given out was the unchanged image of an idle desktop again.
  virtual bool LastFrameRedelivered() const = 0;
  virtual const ComponentError& LastError() const = 0;

 protected:
  ~CaptureSource() = default;
  // The start of every poll: false when an output is missing, else all
  // three emptied, so that no failure leaves a stale texture or size behind.
  static bool EmptyFrameOutputs(ID3D11Texture2D** texture, std::uint32_t* contentWidth, std::uint32_t* contentHeight) {
    if (texture == nullptr || contentWidth == nullptr || contentHeight == nullptr) return false;
    *texture = nullptr;
    *contentWidth = 0;
    *contentHeight = 0;
    return true;
  }
};

}  // namespace QuenlorNative
