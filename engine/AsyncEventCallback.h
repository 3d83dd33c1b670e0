// Receives an asynchronous encoder's next event through BeginGetEvent, so
// that the engine can wait for it with a bound: Invoke takes the event with
// EndGetEvent, keeps it and signals a Win32 event the engine waits on.
#pragma once

#include <mutex>

#include "engine/AsyncCallback.h"
#include "platform/ComPtr.h"

namespace QuenlorNative {

class AsyncEventCallback final : public AsyncCallback {
 public:
  // A callback whose wait handle could not be made is no callback: null,
  // with the failure in `result`.
  static ComPtr<AsyncEventCallback> Create(HRESULT& result);

  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

  // Asks `generator` for its next event unless a request is already out.
  HRESULT Request(IMFMediaEventGenerator* generator);
  // Waits up to `milliseconds` for the request to complete; false on timeout.
  bool Wait(DWORD milliseconds);
  // The completed request's event (S_OK), the failure of EndGetEvent, or
  // MF_E_NO_EVENTS_AVAILABLE while nothing completed. While a request is
  // out the generator's queue is empty (its next event goes to the request)
  // and must not be read with GetEvent.
  HRESULT TakeEvent(ComPtr<IMFMediaEvent>& event, bool& requestOut);

 private:
  explicit AsyncEventCallback(HANDLE completed) : completed_(completed) {}
  ~AsyncEventCallback() override;

  HANDLE completed_;
  std::mutex mutex_;
  ComPtr<IMFMediaEvent> event_;
  HRESULT endResult_ = S_OK;
  bool requestOut_ = false;
  bool completedRequest_ = false;
};

}  // namespace QuenlorNative
