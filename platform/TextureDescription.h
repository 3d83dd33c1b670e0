// The description of a plain 2D texture, as every texture the system makes
// itself is: one mip level, one array slice, no multisampling.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace QuenlorNative {

inline D3D11_TEXTURE2D_DESC PlainTextureDescription(std::uint32_t width, std::uint32_t height, DXGI_FORMAT format,
                                                    D3D11_USAGE usage, UINT bindFlags, UINT cpuAccessFlags = 0) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = usage;
  desc.BindFlags = bindFlags;
  desc.CPUAccessFlags = cpuAccessFlags;
  desc.MiscFlags = 0;
  return desc;
}

}  // namespace QuenlorNative
