// Writes a picture as an 8-bit RGB PNG with libpng, into the tool's output
// (tools/common/OutputFile: a file put in place only once complete, a
// device, a pipe or standard output).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/common/OutputFile.h"

namespace QuenlorCapture {

// `bgra`: `width` x `height` pixels, rows `stride` bytes apart, alpha ignored
// (a desktop is opaque). Commits the output; throws ToolError when the
// picture cannot be encoded or written.
void WritePng(QuenlorTools::OutputFile& output, const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
              std::size_t stride);

}  // namespace QuenlorCapture
