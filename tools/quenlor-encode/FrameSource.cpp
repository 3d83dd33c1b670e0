#include "tools/quenlor-encode/FrameSource.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "emulation/desktop/SyntheticDesktop.h"
#include "tools/quenlor-encode/ToolError.h"

namespace QuenlorEncode {
namespace {

namespace fs = std::filesystem;

std::string Frames(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height) + " BGRA frames";
}

// Standard input carries bytes, not text: Windows would translate line ends.
std::FILE* BinaryStandardInput() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  const bool terminal = _isatty(_fileno(stdin)) != 0;
#else
  const bool terminal = isatty(STDIN_FILENO) != 0;
#endif
  if (terminal) UsageError("--input - reads frames from standard input, which is a terminal; pipe raw BGRA frames in");
  return stdin;
}

}  // namespace

FrameSource::FrameSource(const std::string& input, std::int32_t width, std::int32_t height)
    : name_(input == "-" ? "standard input" : "input '" + input + "'"),
      width_(width),
      height_(height),
      frameBytes_(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4) {
  if (input.empty()) return;
  if (input == "-") {
    file_ = BinaryStandardInput();
    return;
  }
  std::error_code error;
  const fs::file_status status = fs::status(input, error);
  switch (status.type()) {
    case fs::file_type::regular:
      break;
    case fs::file_type::fifo:
    case fs::file_type::socket:
      break;  // a stream: read to its end
    case fs::file_type::directory:
      UsageError("--input '" + input + "' is a directory; it takes a file or a pipe of raw " + Frames(width, height) +
                 ", or - for standard input");
    case fs::file_type::not_found:
      UsageError("cannot read input '" + input + "': no such file");
    default:
      if (error) UsageError("cannot read input '" + input + "': " + error.message());
      UsageError("--input '" + input + "' is a device, not a file or a pipe of raw " + Frames(width, height));
  }
  file_ = std::fopen(input.c_str(), "rb");
  if (file_ == nullptr) UsageError("cannot read input '" + input + "': " + std::strerror(errno));
  ownsFile_ = true;
  if (status.type() != fs::file_type::regular) return;
  const std::uint64_t size = fs::file_size(input, error);
  if (error || size == 0 || size % frameBytes_ != 0) {
    UsageError("input '" + input + "' holds " + std::to_string(size) + " bytes, not a whole number of " +
               Frames(width, height));
  }
  available_ = static_cast<std::int64_t>(size / frameBytes_);
}

FrameSource::~FrameSource() {
  if (ownsFile_) std::fclose(file_);
}

bool FrameSource::Next(std::uint8_t* pixels, std::int64_t index) {
  if (file_ == nullptr) {
    QuenlorEmulation::RenderDesktopBgra(pixels, width_, height_, width_ * 4, static_cast<int>(index));
    return true;
  }
  std::uint64_t read = 0;
  while (read < frameBytes_) {
    const std::size_t got = std::fread(pixels + read, 1, static_cast<std::size_t>(frameBytes_ - read), file_);
    if (got == 0) break;
    read += got;
  }
  if (read == frameBytes_) return true;
  if (std::ferror(file_)) {
    RunError("reading frame " + std::to_string(index) + " of " + name_ + " failed: " + std::strerror(errno));
  }
  if (read == 0 && index > 0) return false;
  if (read == 0) RunError(name_ + " ended before its first frame");
  RunError(name_ + " ended inside frame " + std::to_string(index) + " (" + std::to_string(read) + " of " +
           std::to_string(frameBytes_) + " bytes)");
}

}  // namespace QuenlorEncode
