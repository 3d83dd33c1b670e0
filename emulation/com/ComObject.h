// The base every emulated COM object derives from: the emulation's own
// plumbing, not part of the platform that system code sees.
#pragma once

#include <atomic>
#include <tuple>

#include "emulation/com/Unknown.h"
#include "emulation/machine/EmulatedCall.h"

namespace QuenlorEmulation {

// Reference counting and QueryInterface for an object implementing the
// interfaces `Interfaces...`; the object starts with one reference, owned by
// whoever created it. Derived classes answer further interfaces through
// FindInterface. QueryInterface is an emulated call ("IUnknown::QueryInterface",
// keyed by the interface id, on the object's identity) so that a test can
// refuse an interface the object has.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    EMULATED_CALL("IUnknown::QueryInterface", Identity(), &iid);
    *object = iid == IID_IUnknown ? Identity() : FindInterface(iid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG remaining = --references_;
    if (remaining == 0 && !LivesOnAfterLastRelease()) delete this;
    return remaining;
  }

  IUnknown* Identity() { return static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this); }

 protected:
  // The interface pointer for `iid`, or null; IUnknown is answered above.
  virtual void* FindInterface(REFIID iid) = 0;
  // An object that outlives its last reference (a tracked sample going back
  // to its owner) takes one reference again with Revive and returns true.
  virtual bool LivesOnAfterLastRelease() { return false; }
  void Revive() { references_ = 1; }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace QuenlorEmulation
