// Writes a picture as an 8-bit RGB PNG with libpng. The file is written under
// a temporary name beside its place and renamed over it only once complete,
// so that a failed run leaves an existing file as it was and creates none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QuenlorCapture {

// `bgra`: `width` x `height` pixels, rows `stride` bytes apart, alpha ignored
// (a desktop is opaque). False with the reason in `error`.
bool WritePng(const std::string& path, const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
              std::size_t stride, std::string& error);

}  // namespace QuenlorCapture
