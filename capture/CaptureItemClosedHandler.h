// The handler of GraphicsCaptureItem::Closed. Windows tells a capturer that
// its item is gone (the monitor was removed, or the system ended capture of
// it) only through this event: the pool simply stops delivering frames. The
// event comes on a thread of the system's own, so the handler only notes it
// and the next poll reports the lost session.
#pragma once

#include <atomic>

#include "platform/ComPtr.h"
#include "platform/Platform.h"
#include "platform/WinRtCapture.h"

namespace QuenlorNative {

class CaptureItemClosedHandler final : public WinRt::ItemClosedHandler {
 public:
  // A new handler with one reference; E_OUTOFMEMORY when none can be made.
  static HRESULT Create(ComPtr<CaptureItemClosedHandler>* handler);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Invoke(WinRt::IGraphicsCaptureItem* sender, IInspectable* args) override;

  bool ItemClosed() const { return itemClosed_.load(std::memory_order_acquire); }

 private:
  CaptureItemClosedHandler() = default;
  ~CaptureItemClosedHandler() = default;

  std::atomic<ULONG> references_{1};
  std::atomic<bool> itemClosed_{false};
};

}  // namespace QuenlorNative
