#include "tools/quenlor-capture/PngFile.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace QuenlorCapture {
namespace {

struct PngFailure {
  std::string message;
};

void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngFailure*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Encodes into an open file; false with libpng's or the system's reason.
// Nothing here owns an object with a destructor across the longjmp.
bool Encode(std::FILE* file, const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height, std::size_t stride,
            std::vector<png_byte>& row, PngFailure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  if (png == nullptr) {
    failure.message = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    if (failure.message.empty()) failure.message = "libpng could not start";
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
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

bool WritePng(const std::string& path, const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
              std::size_t stride, std::string& error) {
  std::string temporary = path + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    error = "cannot create " + temporary + ": " + std::strerror(errno);
    return false;
  }
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    close(descriptor);
    unlink(temporary.c_str());
    return false;
  }
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  PngFailure failure;
  bool written = Encode(file, bgra, width, height, stride, row, failure);
  if (!written) error = "cannot write " + path + ": " + failure.message;
  // A full disk shows itself at the last flush.
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    if (written) error = "cannot write " + path + ": " + std::strerror(errno);
    written = false;
  }
  if (std::fclose(file) != 0 && written) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    written = false;
  }
  // mkstemp makes the file private; a picture is as readable as any other file.
  const mode_t mask = umask(0);
  umask(mask);
  if (written) chmod(temporary.c_str(), 0666 & ~mask);
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot put " + path + " in place: " + std::strerror(errno);
    written = false;
  }
  if (!written) unlink(temporary.c_str());
  return written;
}

}  // namespace QuenlorCapture
