// The class factory MFTRegisterLocal is given: it makes encoders with the
// options the test chose when it registered them.
#include <atomic>
#include <new>

#include "tests/windows/encoder/TestEncoderTransform.h"

namespace QuenlorTestEncoder {
namespace {

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const QuenlorTestEncoderOptions& options) : options_(options) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return TestEncoderTransform::Create(options_, iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> references_{1};
  const QuenlorTestEncoderOptions options_;
};

}  // namespace
}  // namespace QuenlorTestEncoder

HRESULT WINAPI QuenlorCreateTestEncoderFactory(const QuenlorTestEncoderOptions* options, IClassFactory** factory) {
  if (options == nullptr || factory == nullptr) return E_POINTER;
  *factory = new (std::nothrow) QuenlorTestEncoder::ClassFactory(*options);
  return *factory != nullptr ? S_OK : E_OUTOFMEMORY;
}
