#include "engine/AsyncEventCallback.h"

#include <new>

#include "platform/InterfaceIds.h"

namespace QuenlorNative {

ComPtr<AsyncEventCallback> AsyncEventCallback::Create(HRESULT& result) {
  HANDLE completed =
      CreateEventW(/*attributes=*/nullptr, /*manualReset=*/FALSE, /*initialState=*/FALSE, /*name=*/nullptr);
  if (completed == nullptr) {
    result = HRESULT_FROM_WIN32(GetLastError());
    return nullptr;
  }
  ComPtr<AsyncEventCallback> callback;
  callback.Attach(new (std::nothrow) AsyncEventCallback(completed));
  if (callback == nullptr) {
    CloseHandle(completed);
    result = E_OUTOFMEMORY;
    return nullptr;
  }
  result = S_OK;
  return callback;
}

AsyncEventCallback::~AsyncEventCallback() { CloseHandle(completed_); }

HRESULT AsyncEventCallback::Invoke(IMFAsyncResult* result) {
  // The generator came as the request's state; a shut-down generator ends
  // the request with its failure, which the engine ignores once it has let go.
  ComPtr<IUnknown> state;
  ComPtr<IMFMediaEventGenerator> generator;
  ComPtr<IMFMediaEvent> event;
  HRESULT hr = result->GetState(state.GetAddressOf());
  if (SUCCEEDED(hr)) hr = state.As(&generator);
  if (SUCCEEDED(hr)) hr = generator->EndGetEvent(result, event.GetAddressOf());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    event_ = event;
    endResult_ = hr;
    requestOut_ = false;
    completedRequest_ = true;
  }
  SetEvent(completed_);
  return S_OK;
}

HRESULT AsyncEventCallback::Request(IMFMediaEventGenerator* generator) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (requestOut_ || completedRequest_) return S_OK;
    requestOut_ = true;
  }
  const HRESULT hr = generator->BeginGetEvent(this, generator);
  if (FAILED(hr)) {
    std::lock_guard<std::mutex> lock(mutex_);
    requestOut_ = false;
  }
  return hr;
}

bool AsyncEventCallback::Wait(DWORD milliseconds) {
  return WaitForSingleObject(completed_, milliseconds) == WAIT_OBJECT_0;
}

HRESULT AsyncEventCallback::TakeEvent(ComPtr<IMFMediaEvent>& event, bool& requestOut) {
  std::lock_guard<std::mutex> lock(mutex_);
  requestOut = requestOut_;
  if (!completedRequest_) return MF_E_NO_EVENTS_AVAILABLE;
  completedRequest_ = false;
  event = std::move(event_);
  event_.Reset();
  return endResult_;
}

}  // namespace QuenlorNative
