#include "emulation/mf/Async.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace QuenlorEmulation {
namespace {

// One thread for the process, started on first use, as the platform's own
// work queue outlives every component that posts to it.
class WorkQueue {
 public:
  WorkQueue() : thread_([this] { Run(); }) { thread_.detach(); }

  HRESULT Post(QuenlorNative::ComPtr<AsyncResult> result) {
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(result));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    posted_.notify_one();
    return S_OK;
  }

  void Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return items_.empty() && !invoking_; });
  }

  bool Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !items_.empty() || invoking_;
  }

 private:
  void Run() {
    for (;;) {
      QuenlorNative::ComPtr<AsyncResult> result;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        posted_.wait(lock, [this] { return !items_.empty(); });
        result = std::move(items_.front());
        items_.pop_front();
        invoking_ = true;
      }
      // The callback is the caller's code: its platform calls are its own.
      result->Callback()->Invoke(result.Get());
      result.Reset();  // what the result holds goes before the queue counts as idle
      {
        std::lock_guard<std::mutex> lock(mutex_);
        invoking_ = false;
      }
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable idle_;
  bool invoking_ = false;
  std::deque<QuenlorNative::ComPtr<AsyncResult>> items_;
  std::thread thread_;
};

}  // namespace

AsyncResult::AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
    : object_(object), callback_(callback), state_(state) {}

HRESULT AsyncResult::GetState(IUnknown** state) {
  if (state == nullptr) return E_POINTER;
  *state = nullptr;
  if (state_ == nullptr) return E_POINTER;  // no state was given, as the platform answers
  state_.CopyTo(state);
  return S_OK;
}

HRESULT AsyncResult::GetStatus() { return status_; }

HRESULT AsyncResult::SetStatus(HRESULT status) {
  status_ = status;
  return S_OK;
}

HRESULT AsyncResult::GetObject(IUnknown** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (object_ == nullptr) return E_POINTER;
  object_.CopyTo(object);
  return S_OK;
}

IUnknown* AsyncResult::GetStateNoAddRef() { return state_.Get(); }

void* AsyncResult::FindInterface(REFIID iid) {
  return iid == IID_IMFAsyncResult ? static_cast<IMFAsyncResult*>(this) : nullptr;
}

namespace {

WorkQueue& TheWorkQueue() {
  static WorkQueue* const queue = new WorkQueue();  // never joined: it serves until the process ends
  return *queue;
}

}  // namespace

HRESULT PostToWorkQueue(QuenlorNative::ComPtr<AsyncResult> result) { return TheWorkQueue().Post(std::move(result)); }

void FinishPostedCallbacks() { TheWorkQueue().Finish(); }

bool PostedCallbacksPending() { return TheWorkQueue().Pending(); }

}  // namespace QuenlorEmulation
