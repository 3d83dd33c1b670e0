// GraphicsCaptureItem: one monitor, made through the factory's
// IGraphicsCaptureItemInterop. Its size is the monitor's current mode; the
// system closes it when the machine closes the monitor's items.
#include <new>

#include "emulation/machine/VirtualMachine.h"
#include "emulation/winrt/CaptureClasses.h"
#include "emulation/winrt/RuntimeObject.h"

namespace QuenlorEmulation {
namespace {

using namespace QuenlorNative::WinRt;

class CaptureItem final : public Closable<RuntimeObject<IGraphicsCaptureItem, IClosable>> {
 public:
  CaptureItem(CapturedMonitor monitor, std::wstring displayName)
      : Closable(kGraphicsCaptureItemClass), monitor_(monitor), displayName_(std::move(displayName)) {}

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
  // Nobody is called back: the system polls, and a handler is only kept
  // so that its token can be given back.
  HRESULT STDMETHODCALLTYPE add_Closed(ItemClosedHandler* handler, EventRegistrationToken* token) override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureItem::add_Closed");
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    token->value = ++handlers_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken /*token*/) override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureItem::remove_Closed");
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
  CapturedMonitor monitor_;
  std::wstring displayName_;
  std::atomic<INT64> handlers_{0};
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
