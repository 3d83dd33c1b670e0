// A private GPU copy of the last frame handed to the encoder, given out
// again once a second has passed without a new one, so that a static desktop
// still produces frames.
#pragma once

#include <cstdint>

#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace QuenlorNative {

class GpuFrameCache {
 public:
  GpuFrameCache();
  ~GpuFrameCache();
  GpuFrameCache(const GpuFrameCache&) = delete;
  GpuFrameCache& operator=(const GpuFrameCache&) = delete;

  // Copies the top-left contentWidth × contentHeight of `source` (BGRA, not
  // multisampled) into the cache; `now` is the caller's millisecond clock.
  HRESULT Store(ID3D11Texture2D* source, std::uint32_t contentWidth, std::uint32_t contentHeight, std::uint64_t now);
  // S_OK with the cached texture (one added reference) when at least 1000 ms
  // passed since the last store or refresh; S_FALSE otherwise.
  HRESULT TryGetRefresh(std::uint64_t now, ID3D11Texture2D** texture, std::uint32_t* contentWidth,
                        std::uint32_t* contentHeight);
  void Reset();
  // The cached copy, without an added reference; null while nothing is cached.
  ID3D11Texture2D* Texture() const { return texture_.Get(); }

 private:
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11Texture2D> texture_;
  std::uint32_t contentWidth_;
  std::uint32_t contentHeight_;
  std::uint64_t lastDeliveryTick_;
};

}  // namespace QuenlorNative
