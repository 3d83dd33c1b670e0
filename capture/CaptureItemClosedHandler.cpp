#include "capture/CaptureItemClosedHandler.h"

#include <new>

namespace QuenlorNative {

HRESULT CaptureItemClosedHandler::Create(ComPtr<CaptureItemClosedHandler>* handler) {
  auto* created = new (std::nothrow) CaptureItemClosedHandler();
  if (created == nullptr) return E_OUTOFMEMORY;
  handler->Attach(created);
  return S_OK;
}

HRESULT CaptureItemClosedHandler::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Agile: the event is raised on a system thread, and a handler bound to a
  // host's single-threaded apartment would wait there for a message loop.
  if (iid == IID_IUnknown || iid == WinRt::IID_ItemClosedHandler || iid == WinRt::IID_IAgileObject) {
    *object = static_cast<WinRt::ItemClosedHandler*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CaptureItemClosedHandler::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CaptureItemClosedHandler::Release() {
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT CaptureItemClosedHandler::Invoke(WinRt::IGraphicsCaptureItem* /*sender*/, IInspectable* /*args*/) {
  itemClosed_.store(true, std::memory_order_release);
  return S_OK;
}

}  // namespace QuenlorNative
