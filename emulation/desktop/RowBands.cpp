#include "emulation/desktop/RowBands.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace QuenlorEmulation {

namespace {

constexpr std::size_t kBytesPerHelper = 2u << 20;
constexpr std::size_t kMostHelpers = 3;

// A band of one call, and what tells that call it is done.
struct Band {
  const std::function<void(std::uint32_t, std::uint32_t)>* work;
  std::uint32_t first;
  std::uint32_t end;
  std::size_t* unfinished;
};

// Helper threads kept for the life of the process: a frame-sized copy is a
// few hundred microseconds, and starting threads for each one would cost a
// good part of that. Calls from several threads share them.
class Helpers {
 public:
  // Starts helpers up to `wanted` if there are fewer; how many there are, up to `wanted`.
  std::size_t Reserve(std::size_t wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      while (threads_.size() < wanted) threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // Fewer helpers, or none: the caller does the rest.
    }
    return std::min(wanted, threads_.size());
  }

  void Run(const std::vector<Band>& bands) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bands_.insert(bands_.end(), bands.begin(), bands.end());
    }
    wake_.notify_all();
  }

  void Wait(const std::size_t& unfinished) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return unfinished == 0; });
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !bands_.empty(); });
      const Band band = bands_.front();
      bands_.pop_front();
      lock.unlock();
      (*band.work)(band.first, band.end);
      lock.lock();
      if (--*band.unfinished == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Band> bands_;
  std::vector<std::thread> threads_;
};

Helpers& TheHelpers() {
  static auto* helpers = new Helpers;  // never torn down: its threads wait until the process ends
  return *helpers;
}

}  // namespace

void ForEachRowBand(std::uint32_t rows, std::size_t bytes,
                    const std::function<void(std::uint32_t first, std::uint32_t end)>& work) {
  const std::size_t wanted =
      std::min({kMostHelpers, bytes / kBytesPerHelper, std::size_t{std::thread::hardware_concurrency()}});
  if (wanted == 0) {
    work(0, rows);
    return;
  }
  Helpers& helpers = TheHelpers();
  const std::size_t count = helpers.Reserve(wanted);
  std::size_t unfinished = count;
  std::vector<Band> bands;
  std::uint32_t done = 0;
  for (std::size_t k = 1; k <= count; ++k) {
    const auto end = static_cast<std::uint32_t>(rows * k / (count + 1));
    bands.push_back(Band{&work, done, end, &unfinished});
    done = end;
  }
  helpers.Run(bands);
  work(done, rows);
  helpers.Wait(unfinished);
}

}  // namespace QuenlorEmulation
