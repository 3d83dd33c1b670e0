#include "engine/StreamBuffers.h"

#include <algorithm>

#include "platform/Limits.h"

namespace QuenlorNative::Internal {

HRESULT CreateStreamBuffer(const MediaFoundationFunctions& mediaFoundation, DWORD size, DWORD alignment,
                           IMFMediaBuffer** buffer) {
  // A stream's cbAlignment is a byte count; MFCreateAlignedMemoryBuffer takes
  // the alignment minus one (MF_16_BYTE_ALIGNMENT is 0x0F).
  return alignment == 0 ? mediaFoundation.createMemoryBuffer(size, buffer)
                        : mediaFoundation.createAlignedMemoryBuffer(size, alignment - 1, buffer);
}

std::uint32_t CalculateOutputBufferSize(std::uint32_t width, std::uint32_t height, std::uint32_t requestedSize) {
  if (requestedSize != 0) return requestedSize;
  constexpr std::uint64_t kHeadroom = 65536;
  constexpr std::uint64_t kSmallest = 1048576;
  const std::uint64_t size = static_cast<std::uint64_t>(width) * height * 3 / 2 + kHeadroom;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kLargestBufferBytes, std::max(kSmallest, size)));
}

}  // namespace QuenlorNative::Internal
