#include "tools/quenlor-encode/FrameSource.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "emulation/desktop/SyntheticDesktop.h"
#include "tools/common/Interruption.h"
#include "tools/common/ToolError.h"

namespace QuenlorEncode {
namespace {

namespace fs = std::filesystem;

using QuenlorTools::RunError;
using QuenlorTools::UsageError;

// A pipe holds 64 KiB unless asked for more; a frame of 1080p is 8 MiB, so
// with the default every frame costs the writer and the reader over a
// hundred wake-ups each. 1 MiB is what Linux grants any process.
constexpr int kPipeBytes = 1 << 20;

std::string Frames(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height) + " BGRA frames";
}

#if defined(_WIN32)
int OpenForReading(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY); }
long long ReadSome(int descriptor, std::uint8_t* into, std::uint64_t bytes) {
  return _read(descriptor, into, static_cast<unsigned>(bytes < (1u << 30) ? bytes : (1u << 30)));
}
void CloseDescriptor(int descriptor) { _close(descriptor); }
bool IsTerminal(int descriptor) { return _isatty(descriptor) != 0; }
#else
int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
long long ReadSome(int descriptor, std::uint8_t* into, std::uint64_t bytes) {
  return read(descriptor, into, static_cast<std::size_t>(bytes < (1u << 30) ? bytes : (1u << 30)));
}
void CloseDescriptor(int descriptor) { close(descriptor); }
bool IsTerminal(int descriptor) { return isatty(descriptor) != 0; }
#endif

void EnlargePipe([[maybe_unused]] int descriptor) {
#if defined(F_SETPIPE_SZ)
  fcntl(descriptor, F_SETPIPE_SZ, kPipeBytes);  // only a pipe takes it; anything else keeps reading as it is
#endif
}

}  // namespace

// A frame lent to the encoder where it lies: in the mapped file, or in the
// reader's buffer.
class FrameSource::LentFrame final : public Quenlor::Bitmap {
 public:
  LentFrame(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}
  void Show(const std::uint8_t* pixels) { pixels_ = pixels; }
  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  Quenlor::BitmapLock LockBits() override { return Quenlor::BitmapLock{pixels_, width_ * 4}; }
  void UnlockBits(const Quenlor::BitmapLock&) override {}

 private:
  std::int32_t width_;
  std::int32_t height_;
  const std::uint8_t* pixels_ = nullptr;
};

FrameSource::FrameSource(const std::string& input, std::int32_t width, std::int32_t height)
    : name_(input == "-" ? "standard input" : "input '" + input + "'"),
      width_(width),
      height_(height),
      frameBytes_(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4) {
  if (input.empty()) {
    bitmap_.emplace(width, height);
    return;
  }
  if (input == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);  // bytes, not text: Windows would translate line ends
#endif
    descriptor_ = 0;
    if (IsTerminal(descriptor_)) {
      UsageError("--input - reads frames from standard input, which is a terminal; pipe raw BGRA frames in");
    }
    EnlargePipe(descriptor_);
    ReadAsStream();
    return;
  }
  std::error_code error;
  const fs::file_status status = fs::status(input, error);
  switch (status.type()) {
    case fs::file_type::regular:
    case fs::file_type::fifo:
    case fs::file_type::socket:
      break;  // a file, or a stream read to its end
    case fs::file_type::directory:
      RunError("--input '" + input + "' is a directory; it takes a file or a pipe of raw " + Frames(width, height) +
               ", or - for standard input");
    case fs::file_type::not_found:
      RunError("cannot read input '" + input + "': no such file");
    default:
      if (error) RunError("cannot read input '" + input + "': " + error.message());
      RunError("--input '" + input + "' is a device, not a file or a pipe of raw " + Frames(width, height));
  }
  descriptor_ = OpenForReading(input);
  if (descriptor_ < 0) RunError("cannot read input '" + input + "': " + std::strerror(errno));
  ownsDescriptor_ = true;
  if (status.type() != fs::file_type::regular) {
    EnlargePipe(descriptor_);
    ReadAsStream();
    return;
  }
  const std::uint64_t size = fs::file_size(input, error);
  if (error || size == 0 || size % frameBytes_ != 0) {
    RunError("input '" + input + "' holds " + std::to_string(size) + " bytes, not a whole number of " +
             Frames(width, height));
  }
  available_ = static_cast<std::int64_t>(size / frameBytes_);
#if !defined(_WIN32)
  void* mapping = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, descriptor_, 0);
  if (mapping != MAP_FAILED) {
    madvise(mapping, static_cast<std::size_t>(size), MADV_SEQUENTIAL);  // read ahead, drop behind
    mapping_ = static_cast<const std::uint8_t*>(mapping);
    mappingBytes_ = size;
    lent_ = std::make_unique<LentFrame>(width, height);
    return;
  }
#endif
  ReadAsStream();  // a file that does not map is read like a stream
}

FrameSource::~FrameSource() {
#if !defined(_WIN32)
  if (mapping_ != nullptr) munmap(const_cast<std::uint8_t*>(mapping_), static_cast<std::size_t>(mappingBytes_));
#endif
  if (ownsDescriptor_) CloseDescriptor(descriptor_);
}

void FrameSource::ReadAsStream() {
#if defined(_WIN32)
  bitmap_.emplace(width_, height_);  // each frame read in turn, into this
#else
  lent_ = std::make_unique<LentFrame>(width_, height_);  // of the reader's buffers, made at the first frame
#endif
}

Quenlor::Bitmap* FrameSource::Next(std::int64_t index) {
  if (QuenlorTools::InterruptionRequested()) return nullptr;
  if (descriptor_ < 0) {
    QuenlorEmulation::RenderDesktopBgra(bitmap_->Pixels(), width_, height_, width_ * 4, static_cast<int>(index));
    return &*bitmap_;
  }
  if (mapping_ != nullptr) {
    if (static_cast<std::uint64_t>(index) >= mappingBytes_ / frameBytes_) return nullptr;
    lent_->Show(mapping_ + static_cast<std::uint64_t>(index) * frameBytes_);
    return lent_.get();
  }
#if defined(_WIN32)
  return Read(bitmap_->Pixels(), index, nullptr) ? &*bitmap_ : nullptr;
#else
  if (reader_ == nullptr) {
    reader_ =
        std::make_unique<StreamReader>(descriptor_, static_cast<std::size_t>(frameBytes_),
                                       [this](std::uint8_t* pixels, std::int64_t frame,
                                              const std::function<bool()>& wait) { return Read(pixels, frame, wait); });
  }
  const std::uint8_t* pixels = reader_->Next(index, QuenlorTools::InterruptionRequested);
  if (pixels == nullptr) return nullptr;
  lent_->Show(pixels);
  return lent_.get();
#endif
}

bool FrameSource::Read(std::uint8_t* pixels, std::int64_t index, const std::function<bool()>& wait) {
  std::uint64_t read = 0;
  while (read < frameBytes_) {
    if (wait && !wait()) return false;  // asked to stop: the part read is dropped
    const long long got = ReadSome(descriptor_, pixels + read, frameBytes_ - read);
    if (got > 0) {
      read += static_cast<std::uint64_t>(got);
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) {
      if (QuenlorTools::InterruptionRequested()) return false;  // asked to stop: the part read is dropped
      continue;
    }
    RunError("reading frame " + std::to_string(index) + " of " + name_ + " failed: " + std::strerror(errno));
  }
  if (read == frameBytes_) return true;
  if (read == 0 && index > 0) return false;
  if (read == 0) RunError(name_ + " ended before its first frame");
  RunError(name_ + " ended inside frame " + std::to_string(index) + " (" + std::to_string(read) + " of " +
           std::to_string(frameBytes_) + " bytes)");
}

}  // namespace QuenlorEncode
