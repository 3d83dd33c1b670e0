#include "emulation/mf/encoders/EncodeWorker.h"

#include <atomic>
#include <new>

namespace QuenlorEmulation {
namespace {

// Jobs queued or running on every worker of the process.
std::atomic<std::size_t> jobsUnderway{0};

}  // namespace

bool EncodeJobsUnderway() { return jobsUnderway.load() != 0; }

EncodeWorker::EncodeWorker() : thread_([this] { Loop(); }) {}

EncodeWorker::~EncodeWorker() { Stop(); }

bool EncodeWorker::Submit(Job job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  try {
    jobs_.push_back(std::move(job));
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++jobsUnderway;
  changed_.notify_all();
  return true;
}

void EncodeWorker::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void EncodeWorker::Stop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void EncodeWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    if (jobs_.empty()) return;  // stopping, with nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds is released here, on the worker
    // After the job's events were handed to their queues and callbacks.
    --jobsUnderway;
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace QuenlorEmulation
