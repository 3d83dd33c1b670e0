// Row-by-row copies of pictures between two row pitches, as the emulated
// GPU's copies and the shader runtime's uploads make them; a frame-sized copy
// is shared by a few threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QuenlorEmulation {

// Copies `rows` rows of `rowBytes` from `from` (rows `fromPitch` apart) to
// `to` (rows `toPitch` apart). The two may not overlap.
void CopyPictureRows(std::uint8_t* to, std::size_t toPitch, const std::uint8_t* from, std::size_t fromPitch,
                     std::size_t rowBytes, std::uint32_t rows);

}  // namespace QuenlorEmulation
