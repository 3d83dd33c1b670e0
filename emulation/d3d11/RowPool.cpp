#include "emulation/d3d11/RowPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace QuenlorEmulation {
namespace {

// One call's tasks. It lives on the caller's stack: the caller takes it out
// of the queue and waits until no worker is inside before it returns.
struct RowJob {
  RowJob(std::size_t taskCount, const RowTasks& work) : count(taskCount), tasks(work) {}

  const std::size_t count;
  const RowTasks& tasks;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Guarded by the pool's mutex.
  std::exception_ptr failure;
  unsigned helpers = 0;
  RowJob* later = nullptr;

  bool Open() const { return !failed.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < count; }

  // Claims and runs tasks until none is left; returns what a task threw.
  std::exception_ptr Drain() noexcept {
    try {
      for (std::size_t task = next.fetch_add(1); task < count && !failed.load(); task = next.fetch_add(1)) tasks(task);
    } catch (...) {
      failed.store(true);
      return std::current_exception();
    }
    return nullptr;
  }
};

std::size_t ProcessorsOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

class RowPool {
 public:
  RowPool() {
    const std::size_t wanted = std::min<std::size_t>(7, ProcessorsOfThisProcess() - 1);
    // A thread that cannot start leaves fewer workers; the caller still runs every task.
    try {
      for (std::size_t i = 0; i < wanted; ++i) threads_.emplace_back([this] { Serve(); });
    } catch (const std::exception&) {
    }
  }

  ~RowPool() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  std::size_t Workers() const { return threads_.size(); }

  void Run(std::size_t count, const RowTasks& tasks) {
    RowJob job(count, tasks);
    if (count > 1 && !threads_.empty()) {
      std::lock_guard<std::mutex> guard(mutex_);
      *queueEnd_ = &job;
      queueEnd_ = &job.later;
    }
    if (count > 1) wake_.notify_all();
    std::exception_ptr failure = job.Drain();
    if (count > 1 && !threads_.empty()) {
      std::unique_lock<std::mutex> guard(mutex_);
      Unlink(job);
      finished_.wait(guard, [&job] { return job.helpers == 0; });
      if (failure == nullptr) failure = job.failure;
    }
    if (failure != nullptr) std::rethrow_exception(failure);
  }

 private:
  // With the mutex held.
  RowJob* OpenJob() const {
    for (RowJob* job = queue_; job != nullptr; job = job->later) {
      if (job->Open()) return job;
    }
    return nullptr;
  }

  // With the mutex held.
  void Unlink(RowJob& job) {
    RowJob** link = &queue_;
    while (*link != &job) link = &(*link)->later;
    *link = job.later;
    if (queueEnd_ == &job.later) queueEnd_ = link;
  }

  void Serve() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
      RowJob* job = nullptr;
      wake_.wait(guard, [&] { return stopping_ || (job = OpenJob()) != nullptr; });
      if (stopping_) return;
      ++job->helpers;
      guard.unlock();
      std::exception_ptr failure = job->Drain();
      guard.lock();
      if (failure != nullptr && job->failure == nullptr) job->failure = failure;
      if (--job->helpers == 0) finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  RowJob* queue_ = nullptr;
  RowJob** queueEnd_ = &queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

RowPool& Pool() {
  static RowPool pool;
  return pool;
}

}  // namespace

void RunRowTasks(std::size_t count, const RowTasks& tasks) { Pool().Run(count, tasks); }

std::size_t RowPoolWorkers() { return Pool().Workers(); }

}  // namespace QuenlorEmulation
