// A transform a process registers for itself (MFTRegisterLocal): listed by
// MFTEnumEx when asked for with MFT_ENUM_FLAG_LOCALMFT, marked as local, and
// gone once unregistered. Its activation is the engine's business: the
// Windows build's engine tests activate the test encoder that way.
#include <atomic>

#include "tests/contract/ContractPlatform.h"

namespace QuenlorContract {
namespace {

// An output subtype nothing else offers, so that only this test's transform matches.
const GUID kContractSubtype = {0x7b1d04a2, 0x5c11, 0x4e0b, {0x8f, 0x3e, 0x61, 0x90, 0x2a, 0x77, 0xd4, 0x15}};

// Never asked to make anything here: enumeration alone does not activate.
class CountingFactory final : public IClassFactory {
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
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** object) override {
    ++made_;
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  int Made() const { return made_; }

 private:
  std::atomic<ULONG> references_{1};
  std::atomic<int> made_{0};
};

class LocalTransformContract : public MediaFoundationTest {
 protected:
  UINT32 Count(UINT32 flags, ComPtr<IMFActivate>* first = nullptr) {
    const MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, kContractSubtype};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, flags, /*inputType=*/nullptr, &output, &activates, &count), S_OK);
    for (UINT32 index = 0; index < count; ++index) {
      if (index == 0 && first != nullptr) *first = activates[0];
      activates[index]->Release();
    }
    CoTaskMemFree(activates);
    return count;
  }

  CountingFactory factory_;
};

TEST_F(LocalTransformContract, ListedWithTheLocalFlagUntilUnregistered) {
  const MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, MFVideoFormat_NV12};
  const MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, kContractSubtype};
  ASSERT_EQ(MFTRegisterLocal(&factory_, MFT_CATEGORY_VIDEO_ENCODER, L"Contract transform", MFT_ENUM_FLAG_SYNCMFT, 1,
                             &input, 1, &output),
            S_OK);
  EXPECT_EQ(Count(MFT_ENUM_FLAG_SYNCMFT), 0u) << "process-local transforms only with MFT_ENUM_FLAG_LOCALMFT";
  EXPECT_EQ(Count(MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_LOCALMFT), 0u) << "a synchronous transform";
  ComPtr<IMFActivate> activation;
  ASSERT_EQ(Count(MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER, &activation), 1u);
  UINT32 local = 0;
  ASSERT_EQ(activation->GetUINT32(MFT_PROCESS_LOCAL_Attribute, &local), S_OK);
  EXPECT_EQ(local, 1u);

  EXPECT_EQ(factory_.Made(), 0) << "nothing is made before activation";

  ASSERT_EQ(MFTUnregisterLocal(&factory_), S_OK);
  EXPECT_EQ(Count(MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT), 0u);
  EXPECT_EQ(MFTUnregisterLocal(&factory_), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

}  // namespace
}  // namespace QuenlorContract
