// The base of the emulated Windows Runtime objects: COM reference counting
// and QueryInterface (ComObject) plus IInspectable, and the closed state that
// IClosable gives the capture objects.
#pragma once

#include <atomic>

#include "emulation/com/ComObject.h"
#include "emulation/winrt/HStrings.h"
#include "platform/WinRtCapture.h"

namespace QuenlorEmulation {

template <class... Interfaces>
class RuntimeObject : public ComObject<Interfaces...> {
 public:
  explicit RuntimeObject(const wchar_t* className) : className_(className) {}

  HRESULT STDMETHODCALLTYPE GetIids(ULONG* iidCount, IID** iids) override {
    if (iidCount == nullptr || iids == nullptr) return E_INVALIDARG;
    *iidCount = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) override {
    if (className == nullptr) return E_INVALIDARG;
    *className = MakeHString(className_);
    return *className == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) override {
    if (trustLevel == nullptr) return E_INVALIDARG;
    *trustLevel = BaseTrust;
    return S_OK;
  }

 protected:
  const wchar_t* className_;
};

// IClosable for an object whose methods answer RO_E_CLOSED once closed.
// `OnClose` gives back what the object holds; closing twice does nothing.
template <class Base>
class Closable : public Base {
 public:
  using Base::Base;

  HRESULT STDMETHODCALLTYPE Close() override {
    EMULATED_CALL("IClosable::Close", this->Identity());
    if (!closed_.exchange(true)) OnClose();
    return S_OK;
  }

 protected:
  bool Closed() const { return closed_; }
  virtual void OnClose() {}

 private:
  std::atomic<bool> closed_{false};
};

// Runs a method of a closable object: the fault plan first, then RO_E_CLOSED
// once the object is closed. One per method.
#define EMULATED_RUNTIME_CALL(name)      \
  EMULATED_CALL(name, this->Identity()); \
  if (this->Closed()) return RO_E_CLOSED

}  // namespace QuenlorEmulation
