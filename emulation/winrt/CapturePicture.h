// What a Graphics Capture frame shows: the monitor's desktop (from its
// source) as the compositor hands it to a frame pool, in the pool's format,
// with the pointer composed in when the session captures the cursor.
#pragma once

#include <cstdint>

#include "emulation/d3d11/Texture.h"
#include "emulation/desktop/MonitorDesktop.h"

namespace QuenlorEmulation {

struct CaptureContent {
  std::int32_t width = 0;  // the monitor's mode: the frame's content size
  std::int32_t height = 0;
  bool hdr = false;  // the monitor composes HDR
  bool withPointer = false;
};

// Draws the desktop into the top-left of `target`, clipped to the content
// size and the buffer (the rest of the buffer is cleared). B8G8R8A8 buffers
// get the SDR picture; R16G16B16A16_FLOAT buffers get scRGB: the HDR
// composition of an HDR monitor, or the SDR picture made linear (1.0 = SDR
// white) on an SDR one. False when the desktop can no longer be read.
// `seen`: the newest picture the pool has had; `frame` gets the number of
// the one drawn, which may be older than the desktop's (MonitorDesktop::Draw).
bool RenderCaptureContent(MonitorDesktop& desktop, Subresource& target, DXGI_FORMAT format,
                          const CaptureContent& content, float sdrWhiteNits, std::uint64_t seen, std::uint64_t& frame);

float HalfToFloat(std::uint16_t half);

}  // namespace QuenlorEmulation
