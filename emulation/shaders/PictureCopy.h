// Row-by-row copies of pictures between two row pitches, as the emulated
// GPU's copies and the shader runtime's uploads make them. A frame-sized copy
// is shared by a few threads: one thread does not reach the memory's
// bandwidth, and on a real GPU such a copy costs the CPU nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QuenlorEmulation {

// Copies `rows` rows of `rowBytes` from `from` (rows `fromPitch` apart) to
// `to` (rows `toPitch` apart). The two may not overlap.
void CopyPictureRows(std::uint8_t* to, std::size_t toPitch, const std::uint8_t* from, std::size_t fromPitch,
                     std::size_t rowBytes, std::uint32_t rows);

}  // namespace QuenlorEmulation
