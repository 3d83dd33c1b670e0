#include "bitstream/ZeroPairScan.h"

#include "platform/CpuDispatch.h"

namespace QuenlorNative::Internal {
namespace {

// Whether data[k] == data[k + 1] == 0 for some k < 64 (reads 65 bytes). A
// minimum over OR-ed neighbours vectorises; an early exit would not.
inline bool BlockHasZeroPair(const std::uint8_t* __restrict data) {
  std::uint8_t smallest = 0xFF;
  for (int offset = 0; offset < 64; ++offset) {
    const auto both = static_cast<std::uint8_t>(data[offset] | data[offset + 1]);
    smallest = both < smallest ? both : smallest;
  }
  return smallest == 0;
}

}  // namespace

QUENLOR_AVX2_CLONES std::uint32_t FindZeroPair(const std::uint8_t* data, std::uint32_t length, std::uint32_t from) {
  while (static_cast<std::uint64_t>(from) + 64 < length && !BlockHasZeroPair(data + from)) from += 64;
  for (; static_cast<std::uint64_t>(from) + 1 < length; ++from) {
    if ((data[from] | data[from + 1]) == 0) return from;
  }
  return length;
}

}  // namespace QuenlorNative::Internal
