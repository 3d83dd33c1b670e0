// The thread on which a hardware encoder transform encodes, as a GPU's
// encoder engine works beside the host: handing a job over never waits, and
// jobs run one after the other in the order they were handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace QuenlorEmulation {

class EncodeWorker {
 public:
  using Job = std::function<void()>;

  EncodeWorker();
  ~EncodeWorker();
  EncodeWorker(const EncodeWorker&) = delete;
  EncodeWorker& operator=(const EncodeWorker&) = delete;

  // Queues `job` and returns at once. False when it could not be queued
  // (no memory) or the worker has stopped.
  bool Submit(Job job);
  // Returns once every submitted job has finished.
  void Finish();
  // Finishes, then ends the thread; no job is taken afterwards.
  void Stop();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Whether a job of any encoder worker is queued or running: one that may
// still raise an event.
bool EncodeJobsUnderway();

}  // namespace QuenlorEmulation
