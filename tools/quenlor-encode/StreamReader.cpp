#include "tools/quenlor-encode/StreamReader.h"

// Windows has no poll() on a pipe, which is how the reader is stopped while a
// silent stream keeps it waiting; there FrameSource reads in turn instead.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace QuenlorEncode {

StreamReader::StreamReader(int descriptor, std::size_t frameBytes, ReadFrame read)
    : descriptor_(descriptor), read_(std::move(read)) {
  for (auto& buffer : buffers_) buffer.resize(frameBytes);
  if (pipe2(wake_, O_CLOEXEC) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  // A caller that takes its frames late must not block the reader on a full pipe.
  fcntl(wake_[1], F_SETFL, O_NONBLOCK);
  // The thread starts with the caller's signals blocked, so SIGINT and
  // SIGTERM break the caller's wait, as they broke its own reads before.
  sigset_t interruptions;
  sigemptyset(&interruptions);
  sigaddset(&interruptions, SIGINT);
  sigaddset(&interruptions, SIGTERM);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &interruptions, &before);
  thread_ = std::thread(&StreamReader::Run, this);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

StreamReader::~StreamReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  freed_.notify_all();
  close(stop_[1]);  // wakes a reader waiting for bytes
  thread_.join();
  close(stop_[0]);
  close(wake_[0]);
  close(wake_[1]);
}

bool StreamReader::WaitForBytes() {
  pollfd waits[2] = {{descriptor_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  for (;;) {
    if (poll(waits, 2, /*timeout=*/-1) >= 0) return waits[1].revents == 0;
    if (errno != EINTR) return true;  // let the read itself report what is wrong
  }
}

void StreamReader::Run() {
  const std::function<bool()> wait = [this] { return WaitForBytes(); };
  for (std::int64_t index = 0;; ++index) {
    {
      std::unique_lock lock(mutex_);
      freed_.wait(lock, [&] { return stopping_ || index - released_ < 2; });
      if (stopping_) return;
    }
    bool gotFrame = false;
    std::exception_ptr failure;
    try {
      gotFrame = read_(buffers_[index % 2].data(), index, wait);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (gotFrame) {
        ++filled_;
      } else if (failure) {
        failure_ = failure;
      } else {
        ended_ = true;
      }
    }
    const char news = 1;
    [[maybe_unused]] const ssize_t written = write(wake_[1], &news, 1);  // full: a wake-up is pending anyway
    if (!gotFrame) return;
  }
}

const std::uint8_t* StreamReader::Next(std::int64_t index, const std::function<bool()>& stop) {
  {
    std::lock_guard lock(mutex_);
    released_ = index;  // every frame before this one
  }
  freed_.notify_one();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (filled_ > index) return buffers_[index % 2].data();
      if (failure_) std::rethrow_exception(failure_);
      if (ended_) return nullptr;
    }
    char news = 0;
    if (read(wake_[0], &news, 1) < 0 && errno == EINTR && stop()) return nullptr;
  }
}

}  // namespace QuenlorEncode

#endif
