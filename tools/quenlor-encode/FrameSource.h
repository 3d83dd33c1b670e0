// Where the frames come from: the generated desktop, a file of raw BGRA
// frames, or a stream of them (a pipe, or standard input) read to its end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace QuenlorEncode {

class FrameSource {
 public:
  // Opens --input (see Options); throws ToolError for what holds no frames.
  FrameSource(const std::string& input, std::int32_t width, std::int32_t height);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Frames a file holds; none for a stream or the generated desktop.
  std::optional<std::int64_t> Available() const { return available_; }
  // Fills `pixels` (tightly packed) with frame `index`; false at the end of
  // a stream. Throws ToolError when the input ends inside a frame.
  bool Next(std::uint8_t* pixels, std::int64_t index);

 private:
  std::string name_;
  std::int32_t width_;
  std::int32_t height_;
  std::uint64_t frameBytes_;
  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  std::optional<std::int64_t> available_;
};

}  // namespace QuenlorEncode
