// One poll of a capture backend, as the capture tests make it: what
// TryGetNextFrame answered, the texture it lent (held here, one reference)
// and the size it gave. The texture slot starts as garbage and the sizes as
// markers, so a poll that should leave them alone is seen to.
#pragma once

#include <cstdint>

#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace QuenlorTest {

struct CapturePoll {
  HRESULT result = E_FAIL;
  QuenlorNative::ComPtr<ID3D11Texture2D> texture;
  std::uint32_t width = 0xDEAD;
  std::uint32_t height = 0xBEEF;
};

template <typename Capture>
CapturePoll PollOnce(Capture& capture) {
  CapturePoll poll;
  ID3D11Texture2D* texture = reinterpret_cast<ID3D11Texture2D*>(0x1);
  poll.result = capture.TryGetNextFrame(&texture, &poll.width, &poll.height);
  poll.texture.Attach(texture);
  return poll;
}

}  // namespace QuenlorTest
