// Where the frames come from: the generated desktop, a file of raw BGRA
// frames, or a stream of them (a pipe, or standard input) read to its end.
// A file is mapped and its frames lent to the encoder where they lie; a
// stream is read in large blocks, through a pipe buffer made large enough to
// hold a good part of a frame, by a thread that reads the next frame while
// the encoder codes this one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "facade/Encoder.h"
#include "tools/quenlor-encode/StreamReader.h"

namespace QuenlorEncode {

class FrameSource {
 public:
  // Opens --input (see Options); throws ToolError for what holds no frames:
  // a usage error for a terminal on standard input, a failed run for a file
  // that is missing, a directory, a device, or not a whole number of frames.
  FrameSource(const std::string& input, std::int32_t width, std::int32_t height);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Frames a file holds; none for a stream or the generated desktop.
  std::optional<std::int64_t> Available() const { return available_; }
  // Frame `index` (valid until the next call), or null at the end of a
  // stream or once an interruption was asked for. Throws ToolError when a
  // read fails or the input ends inside a frame.
  Quenlor::Bitmap* Next(std::int64_t index);

 private:
  class LentFrame;

  void ReadAsStream();
  // `wait` (see StreamReader) comes before each read; null: read at once.
  bool Read(std::uint8_t* pixels, std::int64_t index, const std::function<bool()>& wait);

  std::string name_;  // as messages name the input
  std::int32_t width_;
  std::int32_t height_;
  std::uint64_t frameBytes_;
  int descriptor_ = -1;  // of a stream or a file; -1 for the generated desktop
  bool ownsDescriptor_ = false;
  std::optional<std::int64_t> available_;
  const std::uint8_t* mapping_ = nullptr;  // the whole file, when mapped
  std::uint64_t mappingBytes_ = 0;
  std::unique_ptr<LentFrame> lent_;  // a frame of the mapping or of the reader
#if !defined(_WIN32)
  std::unique_ptr<StreamReader> reader_;  // a stream's frames, read ahead (see StreamReader.cpp for Windows)
#endif
  std::optional<Quenlor::BgraBitmap> bitmap_;  // the generated desktop, or a frame read in turn
};

}  // namespace QuenlorEncode
