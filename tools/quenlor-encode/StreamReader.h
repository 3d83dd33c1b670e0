// Reads the frames of a stream on a thread of its own, one frame ahead of
// the encoder: each Encode call waits for its own access unit, so without
// it reading and encoding would take turns. Two buffers: the frame the
// encoder has, and the one being read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace QuenlorEncode {

class StreamReader {
 public:
  // Reads frame `index` into `pixels`: false at the end of the stream;
  // throws (ToolError) when a read fails. `wait` blocks until the stream has
  // bytes to read and returns false when the reader is asked to stop.
  using ReadFrame = std::function<bool(std::uint8_t* pixels, std::int64_t index, const std::function<bool()>& wait)>;

  // Starts reading `descriptor` at once. The thread takes no signals: they
  // reach the caller's thread, whose wait in Next they interrupt.
  StreamReader(int descriptor, std::size_t frameBytes, ReadFrame read);
  ~StreamReader();  // stops the thread, even one waiting for a stream that says nothing
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Frame `index`'s pixels, valid until the next call; null at the end of
  // the stream or when `stop` says so after a signal broke the wait. Frames
  // come in order, from 0. Rethrows what the read of that frame threw.
  const std::uint8_t* Next(std::int64_t index, const std::function<bool()>& stop);

 private:
  void Run();
  bool WaitForBytes();  // on the reader's thread

  int descriptor_;
  ReadFrame read_;
  std::vector<std::uint8_t> buffers_[2];
  int wake_[2] = {-1, -1};  // the reader tells the caller that a frame, the end or a failure came
  int stop_[2] = {-1, -1};  // closed by the caller to stop the reader

  std::mutex mutex_;
  std::condition_variable freed_;
  std::int64_t filled_ = 0;    // frames read
  std::int64_t released_ = 0;  // frames the caller is done with
  bool ended_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace QuenlorEncode
