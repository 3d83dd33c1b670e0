// Asynchronous results and the platform's work queue, on whose thread
// callbacks of asynchronous operations run (never on the thread that began
// the operation, as Media Foundation's standard work queue does).
#pragma once

#include "emulation/com/ComObject.h"
#include "emulation/mf/Interfaces.h"
#include "platform/ComPtr.h"

namespace QuenlorEmulation {

class AsyncResult final : public ComObject<IMFAsyncResult> {
 public:
  AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state);

  HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) override;
  HRESULT STDMETHODCALLTYPE GetStatus() override;
  HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) override;
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override;
  IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override;

  IMFAsyncCallback* Callback() const { return callback_.Get(); }
  // Takes over a reference the caller holds (a revived tracked sample's own).
  void AttachObject(IUnknown* object) { object_.Attach(object); }

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  QuenlorNative::ComPtr<IUnknown> object_;
  QuenlorNative::ComPtr<IMFAsyncCallback> callback_;
  QuenlorNative::ComPtr<IUnknown> state_;
  HRESULT status_ = S_OK;
};

// Invokes `result`'s callback on the work queue's thread, in posting order.
HRESULT PostToWorkQueue(QuenlorNative::ComPtr<AsyncResult> result);
// Returns once every callback posted so far has run and its result is gone,
// so that a test can count what is left after a component let go.
void FinishPostedCallbacks();
// Whether a callback posted so far has yet to run to its end: an event on
// its way to a waiting caller.
bool PostedCallbacksPending();

}  // namespace QuenlorEmulation
