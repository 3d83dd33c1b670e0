#include "emulation/mf/encoders/EncodeWorker.h"

namespace QuenlorEmulation {

EncodeWorker::EncodeWorker() : thread_([this] { Loop(); }) {}

EncodeWorker::~EncodeWorker() { Stop(); }

void EncodeWorker::Submit(Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !waiting_.has_value() || stopping_; });
  if (stopping_) return;
  waiting_ = std::move(job);
  changed_.notify_all();
  changed_.wait(lock, [this] { return !waiting_.has_value(); });
}

void EncodeWorker::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !waiting_.has_value() && !busy_; });
}

void EncodeWorker::Stop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_.has_value() && !busy_; });
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void EncodeWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return waiting_.has_value() || stopping_; });
    if (stopping_ && !waiting_) return;
    Job job = std::move(*waiting_);
    busy_ = true;
    lock.unlock();
    if (job.taken) job.taken();
    lock.lock();
    waiting_.reset();
    changed_.notify_all();
    lock.unlock();
    if (job.run) job.run();
    job = Job{};  // what the job holds is released here, on the worker
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace QuenlorEmulation
