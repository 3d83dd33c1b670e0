/*
 * Copies a picture between two row pitches, one memcpy of rowBytes per row, so padding behind each
 * row is neither read nor written.
 */
#include "emulation/shaders/PictureCopy.h"

#include <cstring>

#include "emulation/desktop/RowBands.h"

namespace QuenlorEmulation {

void CopyPictureRows(std::uint8_t* to, std::size_t toPitch, const std::uint8_t* from, std::size_t fromPitch,
                     std::size_t rowBytes, std::uint32_t rows) {
  ForEachRowBand(rows, rowBytes * rows, [=](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) std::memcpy(to + toPitch * y, from + fromPitch * y, rowBytes);
  });
}

}  // namespace QuenlorEmulation
