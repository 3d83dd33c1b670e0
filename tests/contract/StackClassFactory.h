// A class factory that a test keeps on its stack and hands to
// MFTRegisterLocal: counted references, nothing freed; what it makes is the
// test's business.
#pragma once

#include <atomic>

#include "platform/Platform.h"

namespace QuenlorContract {

class StackClassFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 protected:
  StackClassFactory() = default;
  ~StackClassFactory() = default;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace QuenlorContract
