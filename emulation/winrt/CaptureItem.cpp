// GraphicsCaptureItem: one monitor, made through the factory's
// IGraphicsCaptureItemInterop. Its size is the monitor's current mode; the
// system closes it when the machine closes the monitor's items, and raises
// its Closed event then.
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "emulation/com/Apartment.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/winrt/CaptureClasses.h"
#include "emulation/winrt/RuntimeObject.h"

namespace QuenlorEmulation {
namespace {

using namespace QuenlorNative::WinRt;

class CaptureItem final : public Closable<RuntimeObject<IGraphicsCaptureItem, IClosable>> {
 public:
  CaptureItem(CapturedMonitor monitor, std::wstring displayName)
      : Closable(kGraphicsCaptureItemClass),
        monitors_(Machine().Monitors()),
        monitor_(monitor),
        displayName_(std::move(displayName)) {
    listener_ = monitors_.AddItemCloseListener([this](std::size_t index) { OnItemsClosed(index); });
  }
  // First of all: once it returns, no Closed event is under way.
  ~CaptureItem() override { monitors_.RemoveItemCloseListener(listener_); }

  HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureItem::get_DisplayName");
    if (value == nullptr) return E_POINTER;
    *value = MakeHString(displayName_);
    return *value == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureItem::get_Size");
    if (value == nullptr) return E_POINTER;
    if (ItemClosedBySystem(monitor_)) return RO_E_CLOSED;
    const MonitorState state = Machine().Monitors().Read(monitor_.index);
    *value = SizeInt32{state.modeWidth, state.modeHeight};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_Closed(ItemClosedHandler* handler, EventRegistrationToken* token) override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureItem::add_Closed");
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    // Windows calls an agile delegate on the thread that raises the event;
    // any other is marshalled into the apartment that registered it, where
    // a single-threaded one must run a message loop to receive it. The
    // machine runs none, so such a handler is never called.
    QuenlorNative::ComPtr<IUnknown> agile;
    const bool deliverable =
        SUCCEEDED(handler->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(agile.GetAddressOf()))) ||
        !InSingleThreadedApartment();
    return NoThrow([&] {
      std::lock_guard<std::recursive_mutex> lock(eventMutex_);
      token->value = ++lastToken_;
      handlers_.emplace(token->value, Registration{QuenlorNative::ComPtr<ItemClosedHandler>(handler), deliverable});
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureItem::remove_Closed");
    std::lock_guard<std::recursive_mutex> lock(eventMutex_);
    handlers_.erase(token.value);
    return S_OK;
  }

  HRESULT Monitor(CapturedMonitor* monitor) const {
    if (Closed() || ItemClosedBySystem(monitor_)) return RO_E_CLOSED;
    *monitor = monitor_;
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IGraphicsCaptureItem || iid == IID_IInspectable) return static_cast<IGraphicsCaptureItem*>(this);
    if (iid == IID_IClosable) return static_cast<IClosable*>(this);
    return nullptr;
  }

 private:
  struct Registration {
    QuenlorNative::ComPtr<ItemClosedHandler> handler;
    bool deliverable;
  };

  // On the machine's event thread. An item made after the close is not
  // closed by it, and an item is closed once.
  void OnItemsClosed(std::size_t index) {
    if (index != monitor_.index || !ItemClosedBySystem(monitor_)) return;
    std::lock_guard<std::recursive_mutex> lock(eventMutex_);
    if (closedRaised_) return;
    closedRaised_ = true;
    std::vector<QuenlorNative::ComPtr<ItemClosedHandler>> handlers;
    for (const auto& [token, registration] : handlers_) {
      if (registration.deliverable) handlers.push_back(registration.handler);
    }
    // A handler may remove itself (the lock is recursive); the args are empty.
    for (const auto& handler : handlers) handler->Invoke(this, nullptr);
  }

  MonitorStates& monitors_;
  CapturedMonitor monitor_;
  std::wstring displayName_;
  std::uint64_t listener_ = 0;
  std::recursive_mutex eventMutex_;
  std::map<INT64, Registration> handlers_;
  INT64 lastToken_ = 0;
  bool closedRaised_ = false;
};

class ItemFactory final : public ComObject<IGraphicsCaptureItemInterop> {
 public:
  HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID /*iid*/, void** result) override {
    EMULATED_CALL("IGraphicsCaptureItemInterop::CreateForWindow", Identity());
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    // The machine has no windows.
    return window == nullptr ? E_INVALIDARG : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  }
  HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid, void** result) override {
    EMULATED_CALL("IGraphicsCaptureItemInterop::CreateForMonitor", Identity(), &iid);
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    const std::ptrdiff_t index = Machine().MonitorIndex(monitor);
    if (index < 0) return E_INVALIDARG;
    const MonitorDescription* description = Machine().FindMonitor(monitor);
    CapturedMonitor captured{static_cast<std::size_t>(index),
                             Machine().Monitors().Read(static_cast<std::size_t>(index)).captureItemCloses};
    return NoThrow([&] {
      auto* item = new CaptureItem(captured, description->deviceName);
      const HRESULT hr = item->QueryInterface(iid, result);
      item->Release();
      return hr;
    });
  }

 protected:
  void* FindInterface(REFIID iid) override {
    return iid == IID_IGraphicsCaptureItemInterop ? static_cast<IGraphicsCaptureItemInterop*>(this) : nullptr;
  }
};

}  // namespace

HRESULT CreateItemFactory(REFIID iid, void** factory) {
  auto* created = new ItemFactory();
  const HRESULT hr = created->QueryInterface(iid, factory);
  created->Release();
  return hr;
}

HRESULT MonitorOfItem(IGraphicsCaptureItem* item, CapturedMonitor* monitor) {
  auto* ours = item == nullptr ? nullptr : dynamic_cast<CaptureItem*>(item);
  if (ours == nullptr) return E_INVALIDARG;
  return ours->Monitor(monitor);
}

bool ItemClosedBySystem(const CapturedMonitor& monitor) {
  return Machine().Monitors().Read(monitor.index).captureItemCloses != monitor.closesAtCreation;
}

}  // namespace QuenlorEmulation
