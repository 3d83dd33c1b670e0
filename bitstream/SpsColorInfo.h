// Makes every SPS of a canonical Annex B buffer declare BT.709 primaries and
// matrix, the sRGB transfer function and limited range in its VUI.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Result.h"

namespace QuenlorNative {

// S_OK with every SPS rewritten (or already right); E_INVALIDARG for a buffer
// that is not canonical Annex B or holds a malformed SPS; E_OUTOFMEMORY. On
// failure the buffer is left exactly as it was.
HRESULT EnsureH264SdrColorInfo(std::vector<std::uint8_t>& data);

}  // namespace QuenlorNative
