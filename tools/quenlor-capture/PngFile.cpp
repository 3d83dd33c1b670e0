#include "tools/quenlor-capture/PngFile.h"

#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "tools/common/ToolError.h"

namespace QuenlorCapture {
namespace {

struct PngTarget {
  QuenlorTools::OutputFile* output;
  std::string message;  // why libpng stopped
};

void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngTarget*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng's writes go to the output; a failed one stops the encoding with
// the output's own reason (OutputFile::Error).
void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
  if (!target->output->Write(data, length)) png_error(png, "the write failed");
}

void OnPngFlush(png_structp) {}

// Encodes into the output; false with libpng's reason. Nothing here owns an
// object with a destructor across the longjmp.
bool Encode(PngTarget& target, const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height, std::size_t stride,
            std::vector<png_byte>& row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, OnPngError, OnPngWarning);
  if (png == nullptr) {
    target.message = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    if (target.message.empty()) target.message = "libpng could not start";
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &target, OnPngWrite, OnPngFlush);
  png_set_IHDR(png, info, width, height, /*bit_depth=*/8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = bgra + y * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      row[x * 3 + 0] = in[x * 4 + 2];
      row[x * 3 + 1] = in[x * 4 + 1];
      row[x * 3 + 2] = in[x * 4 + 0];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void WritePng(QuenlorTools::OutputFile& output, const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
              std::size_t stride) {
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  PngTarget target{&output, {}};
  if (!Encode(target, bgra, width, height, stride, row)) {
    if (!output.Error().empty()) QuenlorTools::RunError(output.Error());
    QuenlorTools::RunError("cannot encode the picture for " + output.Label() + ": " + target.message);
  }
  output.Commit();
}

}  // namespace QuenlorCapture
