// The thread on which a hardware encoder transform encodes, as a GPU's
// encoder engine works beside the host. One picture is encoded while the
// host prepares the next: handing a picture over waits until the thread has
// taken it, which is once the picture before it is done.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace QuenlorEmulation {

class EncodeWorker {
 public:
  struct Job {
    std::function<void()> taken;  // on the worker, as it takes the job
    std::function<void()> run;    // on the worker, after `taken` has been seen by Submit
  };

  EncodeWorker();
  ~EncodeWorker();
  EncodeWorker(const EncodeWorker&) = delete;
  EncodeWorker& operator=(const EncodeWorker&) = delete;

  // Returns once the worker has taken `job` and run its `taken` part.
  void Submit(Job job);
  // Returns once every submitted job has finished.
  void Finish();
  // Finishes, then ends the thread; no job is taken afterwards.
  void Stop();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Job> waiting_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace QuenlorEmulation
