// The canonical Annex B form every encoded frame leaves the library in: each
// NAL unit behind a 00 00 00 01 start code, no empty units.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Result.h"

namespace QuenlorNative {

// Which of IDR slice (type 5), SPS (7) and PPS (8) an Annex B buffer holds.
struct H264NalSummary {
  bool hasIdr = false;
  bool hasSps = false;
  bool hasPps = false;
};

// Rewrites Annex B with 3- or 4-byte start codes, or NAL units behind 4-byte
// big-endian lengths, into the canonical form; anything else becomes one NAL
// unit. E_INVALIDARG for no input, E_OUTOFMEMORY; `destination` is cleared first.
HRESULT NormalizeH264ToAnnexB(const std::uint8_t* source, std::uint32_t sourceLength,
                              std::vector<std::uint8_t>& destination);

H264NalSummary InspectAnnexB(const std::vector<std::uint8_t>& data);

}  // namespace QuenlorNative
