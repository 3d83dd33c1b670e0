// Media events and the event queue behind an event generator.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "emulation/mf/AttributeItems.h"

namespace QuenlorEmulation {

class MediaEvent final : public AttributeStore<IMFMediaEvent> {
 public:
  // A whole event or none: copying `value` may run out of memory.
  static HRESULT Create(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                        IMFMediaEvent** event);
  MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status);
  ~MediaEvent() override { PropVariantClear(&value_); }

  HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) override;
  HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extendedType) override;
  HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override;
  HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) override;

  // The thread that put `event` in an event queue (none for other events),
  // so that tests can see where a transform raises its events.
  static std::thread::id QueuingThread(IMFMediaEvent* event);

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  MediaEventType type_;
  GUID extendedType_;
  HRESULT status_;
  PROPVARIANT value_;
  std::thread::id queuedOn_;

  friend class EventQueue;
};

// Events in arrival order. Safe to fill from one thread and read from another.
class EventQueue final : public ComObject<IMFMediaEventQueue> {
 public:
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) override;
  HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extendedType, HRESULT status,
                                               const PROPVARIANT* value) override;
  HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType type, REFGUID extendedType, HRESULT status,
                                               IUnknown* object) override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;

  std::size_t Pending();
  // Queues events of one moment together, as a driver raises them: a reader
  // woken by the first finds the others already queued.
  HRESULT QueueBatch(const std::vector<std::pair<MediaEventType, HRESULT>>& events);

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  // Hands the oldest event (or, shut down, MF_E_SHUTDOWN) to the subscriber.
  HRESULT DispatchLocked(HRESULT status);

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<QuenlorNative::ComPtr<IMFMediaEvent>> events_;
  // The BeginGetEvent not yet ended, and whether its event is on its way.
  QuenlorNative::ComPtr<IMFAsyncCallback> subscriber_;
  QuenlorNative::ComPtr<IUnknown> subscriberState_;
  bool dispatched_ = false;
  bool shutDown_ = false;
};

}  // namespace QuenlorEmulation
