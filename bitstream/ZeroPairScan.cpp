#include "bitstream/ZeroPairScan.h"

namespace QuenlorNative::Internal {
namespace {

// Whether data[k] == data[k + 1] == 0 for some k < 64 (reads 65 bytes). A
// minimum over OR-ed neighbours vectorises; an early exit would not.
QUENLOR_LOOP_BODY bool BlockHasZeroPair(const std::uint8_t* __restrict data) {
  std::uint8_t smallest = 0xFF;
  for (int offset = 0; offset < 64; ++offset) {
    const auto both = static_cast<std::uint8_t>(data[offset] | data[offset + 1]);
    smallest = both < smallest ? both : smallest;
  }
  return smallest == 0;
}

QUENLOR_LOOP_BODY std::uint32_t ScanForZeroPair(const std::uint8_t* data, std::uint32_t length, std::uint32_t from) {
  while (static_cast<std::uint64_t>(from) + 64 < length && !BlockHasZeroPair(data + from)) from += 64;
  for (; static_cast<std::uint64_t>(from) + 1 < length; ++from) {
    if ((data[from] | data[from + 1]) == 0) return from;
  }
  return length;
}

using ScanFunction = std::uint32_t(const std::uint8_t*, std::uint32_t, std::uint32_t);

std::uint32_t ScanForZeroPairBaseline(const std::uint8_t* data, std::uint32_t length, std::uint32_t from) {
  return ScanForZeroPair(data, length, from);
}

#if QUENLOR_HAS_AVX2_PATH
QUENLOR_TARGET_AVX2 std::uint32_t ScanForZeroPairAvx2(const std::uint8_t* data, std::uint32_t length,
                                                      std::uint32_t from) {
  return ScanForZeroPair(data, length, from);
}
#endif

ScanFunction* ScanFor(CpuPath path) {
#if QUENLOR_HAS_AVX2_PATH
  if (path == CpuPath::Avx2) return ScanForZeroPairAvx2;
#endif
  static_cast<void>(path);
  return ScanForZeroPairBaseline;
}

}  // namespace

std::uint32_t FindZeroPairOn(CpuPath path, const std::uint8_t* data, std::uint32_t length, std::uint32_t from) {
  return ScanFor(path)(data, length, from);
}

// Called once per NAL unit: the choice is made once, not on every call.
std::uint32_t FindZeroPair(const std::uint8_t* data, std::uint32_t length, std::uint32_t from) {
  static ScanFunction* const scan = ScanFor(SelectedCpuPath());
  return scan(data, length, from);
}

}  // namespace QuenlorNative::Internal
