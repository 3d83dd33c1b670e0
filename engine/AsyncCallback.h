// The IUnknown half of the engine's Media Foundation callbacks: their
// Invoke runs on a platform thread, so the reference count is atomic and
// everything else a callback holds is its own, guarded by its own lock.
#pragma once

#include <atomic>

#include "platform/Platform.h"

namespace QuenlorNative {

class AsyncCallback : public IMFAsyncCallback {
 public:
  AsyncCallback() = default;
  AsyncCallback(const AsyncCallback&) = delete;
  AsyncCallback& operator=(const AsyncCallback&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IMFAsyncCallback) return E_NOINTERFACE;
    *object = static_cast<IMFAsyncCallback*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG remaining = --references_;
    if (remaining == 0) delete this;
    return remaining;
  }
  // Any queue and no flags: Invoke does little and never blocks.
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* /*flags*/, DWORD* /*queue*/) override { return E_NOTIMPL; }

 protected:
  virtual ~AsyncCallback() = default;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace QuenlorNative
