#include "emulation/mf/Events.h"

#include <new>

#include "emulation/mf/Async.h"
#include "emulation/mf/CoreObjects.h"
#include "emulation/mf/Functions.h"

namespace QuenlorEmulation {

MediaEvent::MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status)
    : type_(type), extendedType_(extendedType), status_(status) {
  PropVariantInit(&value_);
}

HRESULT MediaEvent::Create(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event) {
  if (event == nullptr) return E_POINTER;
  *event = nullptr;
  QuenlorNative::ComPtr<MediaEvent> made;
  HRESULT hr = MakeObject<MediaEvent>(made.GetAddressOf(), type, extendedType, status);
  if (SUCCEEDED(hr) && value != nullptr) hr = PropVariantCopy(&made->value_, value);
  if (FAILED(hr)) return hr;
  *event = made.Detach();
  return S_OK;
}

HRESULT MediaEvent::GetType(MediaEventType* type) {
  EMULATED_CALL("IMFMediaEvent::GetType", Self());
  if (type == nullptr) return E_POINTER;
  *type = type_;
  return S_OK;
}

HRESULT MediaEvent::GetExtendedType(GUID* extendedType) {
  EMULATED_CALL("IMFMediaEvent::GetExtendedType", Self());
  if (extendedType == nullptr) return E_POINTER;
  *extendedType = extendedType_;
  return S_OK;
}

HRESULT MediaEvent::GetStatus(HRESULT* status) {
  EMULATED_CALL("IMFMediaEvent::GetStatus", Self());
  if (status == nullptr) return E_POINTER;
  *status = status_;
  return S_OK;
}

HRESULT MediaEvent::GetValue(PROPVARIANT* value) {
  EMULATED_CALL("IMFMediaEvent::GetValue", Self());
  if (value == nullptr) return E_POINTER;
  return PropVariantCopy(value, &value_);
}

std::thread::id MediaEvent::QueuingThread(IMFMediaEvent* event) {
  const auto* made = dynamic_cast<MediaEvent*>(event);
  return made != nullptr ? made->queuedOn_ : std::thread::id();
}

void* MediaEvent::FindInterface(REFIID iid) {
  if (iid == IID_IMFMediaEvent) return static_cast<IMFMediaEvent*>(this);
  return AttributeStore::FindInterface(iid);
}

HRESULT EventQueue::GetEvent(DWORD flags, IMFMediaEvent** event) {
  EMULATED_CALL("IMFMediaEventQueue::GetEvent", static_cast<IMFMediaEventQueue*>(this), nullptr, flags);
  if (event == nullptr) return E_POINTER;
  *event = nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  if (subscriber_ != nullptr) return MF_E_MULTIPLE_SUBSCRIBERS;
  if ((flags & MF_EVENT_FLAG_NO_WAIT) == 0) arrived_.wait(lock, [this] { return shutDown_ || !events_.empty(); });
  if (shutDown_) return MF_E_SHUTDOWN;
  if (events_.empty()) return MF_E_NO_EVENTS_AVAILABLE;
  *event = events_.front().Detach();
  events_.pop_front();
  return S_OK;
}

HRESULT EventQueue::QueueEvent(IMFMediaEvent* event) {
  EMULATED_CALL("IMFMediaEventQueue::QueueEvent", static_cast<IMFMediaEventQueue*>(this));
  if (event == nullptr) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutDown_) return MF_E_SHUTDOWN;
    if (auto* made = dynamic_cast<MediaEvent*>(event)) made->queuedOn_ = std::this_thread::get_id();
    try {
      events_.emplace_back(event);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (subscriber_ != nullptr && !dispatched_) {
      const HRESULT hr = DispatchLocked(S_OK);
      if (FAILED(hr)) return hr;
    }
  }
  arrived_.notify_one();
  return S_OK;
}

HRESULT EventQueue::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  EMULATED_CALL("IMFMediaEventQueue::BeginGetEvent", static_cast<IMFMediaEventQueue*>(this));
  if (callback == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (subscriber_ != nullptr) {
    if (subscriber_.Get() != callback) return MF_E_MULTIPLE_SUBSCRIBERS;
    return subscriberState_.Get() == state ? MF_S_MULTIPLE_BEGIN : MF_E_MULTIPLE_BEGIN;
  }
  subscriber_ = callback;
  subscriberState_ = state;
  dispatched_ = false;
  if (events_.empty()) return S_OK;
  const HRESULT hr = DispatchLocked(S_OK);
  if (FAILED(hr)) {
    subscriber_.Reset();
    subscriberState_.Reset();
  }
  return hr;
}

HRESULT EventQueue::DispatchLocked(HRESULT status) {
  IMFMediaEvent* event = SUCCEEDED(status) ? events_.front().Get() : nullptr;
  QuenlorNative::ComPtr<AsyncResult> result;
  try {
    result.Attach(new AsyncResult(event, subscriber_.Get(), subscriberState_.Get()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  result->SetStatus(status);
  const HRESULT hr = PostToWorkQueue(result);
  if (FAILED(hr)) return hr;
  if (event != nullptr) events_.pop_front();
  dispatched_ = true;
  return S_OK;
}

HRESULT EventQueue::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  EMULATED_CALL("IMFMediaEventQueue::EndGetEvent", static_cast<IMFMediaEventQueue*>(this));
  if (result == nullptr || event == nullptr) return E_INVALIDARG;
  *event = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (subscriber_ == nullptr || !dispatched_) return E_INVALIDARG;  // no result of this queue is out
  subscriber_.Reset();
  subscriberState_.Reset();
  dispatched_ = false;
  const HRESULT status = result->GetStatus();
  if (FAILED(status)) return status;
  QuenlorNative::ComPtr<IUnknown> object;
  HRESULT hr = result->GetObject(object.GetAddressOf());
  if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IMFMediaEvent, reinterpret_cast<void**>(event));
  return hr;
}

HRESULT EventQueue::QueueEventParamVar(MediaEventType type, REFGUID extendedType, HRESULT status,
                                       const PROPVARIANT* value) {
  QuenlorNative::ComPtr<IMFMediaEvent> event;
  const HRESULT hr = MediaEvent::Create(type, extendedType, status, value, event.GetAddressOf());
  return FAILED(hr) ? hr : QueueEvent(event.Get());
}

HRESULT EventQueue::QueueEventParamUnk(MediaEventType type, REFGUID extendedType, HRESULT status, IUnknown* object) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UNKNOWN;
  value.punkVal = object;
  return QueueEventParamVar(type, extendedType, status, &value);
}

HRESULT EventQueue::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutDown_ = true;
    events_.clear();
    // A waiting subscriber learns of the shut-down instead of waiting for ever.
    if (subscriber_ != nullptr && !dispatched_) DispatchLocked(MF_E_SHUTDOWN);
    // The queue lets go of the request's callback and state as the platform's
    // does: the result on its way holds its own, and a state that is the
    // queue's owner (as an event generator's often is) would keep it alive.
    subscriber_.Reset();
    subscriberState_.Reset();
  }
  arrived_.notify_all();
  return S_OK;
}

HRESULT EventQueue::QueueBatch(const std::vector<std::pair<MediaEventType, HRESULT>>& batch) {
  std::vector<QuenlorNative::ComPtr<IMFMediaEvent>> made;
  try {
    for (const auto& [type, status] : batch) {
      QuenlorNative::ComPtr<IMFMediaEvent> event;
      const HRESULT hr = MediaEvent::Create(type, GUID_NULL, status, nullptr, event.GetAddressOf());
      if (FAILED(hr)) return hr;
      static_cast<MediaEvent*>(event.Get())->queuedOn_ = std::this_thread::get_id();
      made.push_back(std::move(event));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutDown_) return MF_E_SHUTDOWN;
    for (auto& event : made) events_.push_back(std::move(event));
    if (subscriber_ != nullptr && !dispatched_ && !events_.empty()) {
      const HRESULT hr = DispatchLocked(S_OK);
      if (FAILED(hr)) return hr;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  arrived_.notify_all();
  return S_OK;
}

std::size_t EventQueue::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

void* EventQueue::FindInterface(REFIID iid) {
  return iid == IID_IMFMediaEventQueue ? static_cast<IMFMediaEventQueue*>(this) : nullptr;
}

}  // namespace QuenlorEmulation

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event) {
  EMULATED_CALL("MFCreateMediaEvent", nullptr, nullptr, type);
  return QuenlorEmulation::MediaEvent::Create(type, extendedType, status, value, event);
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue) {
  EMULATED_CALL("MFCreateEventQueue");
  return QuenlorEmulation::MakeObject<QuenlorEmulation::EventQueue>(queue);
}
