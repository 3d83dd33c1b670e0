// The SPS rewrite either succeeds, touching only SPS units and reaching a
// fixed point, or refuses and leaves the buffer as it was.
#include "bitstream/AnnexB.h"
#include "bitstream/SpsColorInfo.h"
#include "fuzz/FuzzUnits.h"

using QuenlorFuzz::Check;

namespace {

void CheckRewrite(const std::vector<std::uint8_t>& input) {
  std::vector<std::uint8_t> buffer = input;
  const HRESULT hr = QuenlorNative::EnsureH264SdrColorInfo(buffer);
  Check(hr == S_OK || hr == E_INVALIDARG);
  if (hr == E_INVALIDARG) {
    Check(buffer == input);
    return;
  }
  const auto before = QuenlorFuzz::SplitAtStartCodes(input, /*fourByteOnly=*/true);
  const auto after = QuenlorFuzz::SplitAtStartCodes(buffer, /*fourByteOnly=*/true);
  Check(before.size() == after.size());
  for (std::size_t index = 0; index < before.size(); ++index) {
    if (before[index].bytes.empty() || (before[index].bytes[0] & 0x1F) != 7) {
      Check(after[index].bytes == before[index].bytes);
    }
  }
  std::vector<std::uint8_t> again = buffer;
  Check(QuenlorNative::EnsureH264SdrColorInfo(again) == S_OK);
  Check(again == buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The raw bytes, and the same bytes after normalisation (the form the
  // engine hands over), so both the framing checks and the SPS parser get work.
  CheckRewrite(std::vector<std::uint8_t>(data, data + size));
  std::vector<std::uint8_t> canonical;
  if (QuenlorNative::NormalizeH264ToAnnexB(data, static_cast<std::uint32_t>(size), canonical) == S_OK) {
    CheckRewrite(canonical);
  }
  return 0;
}
