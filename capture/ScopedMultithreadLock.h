// Holds a multithread-protected device's lock across a sequence of calls.
// Protection serialises single calls only, and the hardware encoder uses the
// same device from its own threads: pipeline state that another thread
// changes between our setters and Draw, or a context flush in the middle of
// GetDC ... ReleaseDC, would break the sequence. A device that is not
// protected is used from one thread, so there is nothing to hold.
#pragma once

#include "platform/ComPtr.h"
#include "platform/InterfaceIds.h"
#include "platform/Platform.h"

namespace QuenlorNative {

class ScopedMultithreadLock {
 public:
  explicit ScopedMultithreadLock(ID3D11Device* device) {
    if (device == nullptr) return;
    ComPtr<ID3D10Multithread> multithread;
    if (FAILED(device->QueryInterface(QUENLOR_IID_PPV_ARGS(multithread)))) return;
    if (!multithread->GetMultithreadProtected()) return;
    multithread->Enter();
    multithread_ = multithread;
  }
  ~ScopedMultithreadLock() {
    if (multithread_ != nullptr) multithread_->Leave();
  }
  ScopedMultithreadLock(const ScopedMultithreadLock&) = delete;
  ScopedMultithreadLock& operator=(const ScopedMultithreadLock&) = delete;

 private:
  ComPtr<ID3D10Multithread> multithread_;
};

}  // namespace QuenlorNative
