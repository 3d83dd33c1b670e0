// Normalisation always yields the canonical form, and inspection agrees with it.
#include <cstring>

#include "bitstream/AnnexB.h"
#include "fuzz/FuzzUnits.h"

using QuenlorFuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Starts with a stale byte, so the empty-input check also shows that old content is cleared.
  std::vector<std::uint8_t> output{0xEE};
  const HRESULT hr = QuenlorNative::NormalizeH264ToAnnexB(data, static_cast<std::uint32_t>(size), output);
  if (size == 0) {
    Check(hr == E_INVALIDARG && output.empty());
    return 0;
  }
  Check(hr == S_OK);
  Check(output.size() >= 5 && output[0] == 0 && output[1] == 0 && output[2] == 0 && output[3] == 1);

  // Three-byte codes are split on as well, so one left inside a unit shows up as length 3 and
  // makes the output non-canonical.
  const auto units = QuenlorFuzz::SplitAtStartCodes(output);
  bool canonical = true;
  bool allEmpty = true;
  QuenlorNative::H264NalSummary expected;
  for (const auto& unit : units) {
    canonical = canonical && unit.startCodeLength == 4 && !unit.bytes.empty();
    allEmpty = allEmpty && unit.bytes.empty();
    if (unit.bytes.empty()) continue;
    // The low five bits of the first byte are the NAL unit type: 0x65 gives 5, an IDR slice.
    const int type = unit.bytes[0] & 0x1F;
    expected.hasIdr = expected.hasIdr || type == 5;
    expected.hasSps = expected.hasSps || type == 7;
    expected.hasPps = expected.hasPps || type == 8;
  }
  // Only input made of nothing but start codes has no unit to give.
  Check(canonical || allEmpty);
  // Without units there is nothing to compare, so the remaining checks apply to canonical output
  // only.
  if (!canonical) return 0;

  const QuenlorNative::H264NalSummary summary = QuenlorNative::InspectAnnexB(output);
  Check(summary.hasIdr == expected.hasIdr && summary.hasSps == expected.hasSps && summary.hasPps == expected.hasPps);

  // Canonical output must be a fixed point: normalising it again may not change a byte.
  std::vector<std::uint8_t> again;
  Check(QuenlorNative::NormalizeH264ToAnnexB(output.data(), static_cast<std::uint32_t>(output.size()), again) == S_OK);
  Check(again == output);
  return 0;
}
