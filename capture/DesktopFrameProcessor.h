// The per-frame step of Desktop Duplication: checks the captured desktop
// image, tone-maps a 16-bit float one to SDR, and copies the result into a
// BGRA texture of its own that GDI can draw the cursor into, so the
// duplication frame can be given back at once.
#pragma once

#include <cstdint>

#include "capture/HdrToneMapper.h"
#include "capture/MonitorColorInfo.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace QuenlorNative {

class DesktopFrameProcessor {
 public:
  DesktopFrameProcessor();
  ~DesktopFrameProcessor();
  DesktopFrameProcessor(const DesktopFrameProcessor&) = delete;
  DesktopFrameProcessor& operator=(const DesktopFrameProcessor&) = delete;

  // Fills Texture() from `source` (B8G8R8A8, or 16-bit float scRGB from an
  // HDR desktop). Keeps the previous texture and state on failure.
  HRESULT Process(ID3D11Texture2D* source, const MonitorColorInfo& colorInfo);
  void Reset();

  ID3D11Texture2D* Texture() const { return texture_.Get(); }
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  bool IsHdrToneMapped() const { return hdrToneMapped_; }

 private:
  // The BGRA image to copy for `source`: the source itself, or its SDR
  // rendering for a 16-bit float desktop.
  HRESULT PrepareImage(ID3D11Texture2D* source, const D3D11_TEXTURE2D_DESC& desc, const MonitorColorInfo& colorInfo,
                       ComPtr<ID3D11Texture2D>* prepared);

  HdrToneMapper toneMapper_;
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11Texture2D> texture_;
  std::uint32_t width_;
  std::uint32_t height_;
  DXGI_FORMAT sourceFormat_;
  bool hdrToneMapped_;
};

}  // namespace QuenlorNative
