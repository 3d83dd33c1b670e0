// A transform a process registers for itself (MFTRegisterLocal): listed by
// MFTEnumEx when asked for with MFT_ENUM_FLAG_LOCALMFT, marked as local, and
// gone once unregistered. Its activation is the engine's business: the
// Windows build's engine tests activate the test encoder that way.
#include <atomic>
#include <ostream>

#include "tests/contract/ContractPlatform.h"
#include "tests/contract/StackClassFactory.h"

namespace QuenlorContract {
namespace {

// An output subtype nothing else offers, so that only this test's transform matches.
const GUID kContractSubtype = {0x7b1d04a2, 0x5c11, 0x4e0b, {0x8f, 0x3e, 0x61, 0x90, 0x2a, 0x77, 0xd4, 0x15}};

// Never asked to make anything here: enumeration alone does not activate.
class CountingFactory final : public StackClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** object) override {
    ++made_;
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }

  int Made() const { return made_; }

 private:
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

// A process-local transform belongs to no adapter, so a search for one
// adapter's transforms (MFTEnum2 with MFT_ENUM_ADAPTER_LUID) leaves it out
// while the unrestricted search lists it.
TEST_F(LocalTransformContract, AnAdapterBoundSearchLeavesItOut) {
  QUENLOR_SKIP_ON_WINE(
      "MFTEnum2 ignores its attributes (MFT_ENUM_ADAPTER_LUID among them), so a process-local hardware "
      "transform is listed for every adapter and the engine tries it under the adapter's key and again without one");
  using Enum2 = HRESULT(WINAPI*)(GUID, UINT32, const MFT_REGISTER_TYPE_INFO*, const MFT_REGISTER_TYPE_INFO*,
                                 IMFAttributes*, IMFActivate***, UINT32*);
  const auto enum2 = QuenlorNative::ResolveExport<Enum2>(QuenlorNative::FindOrLoadModule(L"mfplat.dll"), "MFTEnum2");
  ASSERT_NE(enum2, nullptr);
  ComPtr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter1> adapter;
  ASSERT_EQ(factory->EnumAdapters1(0, adapter.GetAddressOf()), S_OK);
  DXGI_ADAPTER_DESC1 description{};
  ASSERT_EQ(adapter->GetDesc1(&description), S_OK);
  ComPtr<IMFAttributes> byAdapter;
  ASSERT_EQ(MFCreateAttributes(byAdapter.GetAddressOf(), 1), S_OK);
  ASSERT_EQ(
      byAdapter->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(&description.AdapterLuid), sizeof(LUID)),
      S_OK);

  const MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, kContractSubtype};
  ASSERT_EQ(MFTRegisterLocal(&factory_, MFT_CATEGORY_VIDEO_ENCODER, L"Contract transform", MFT_ENUM_FLAG_HARDWARE, 0,
                             nullptr, 1, &output),
            S_OK);
  constexpr UINT32 kFlags = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  EXPECT_EQ(enum2(MFT_CATEGORY_VIDEO_ENCODER, kFlags, nullptr, &output, byAdapter.Get(), &activates, &count), S_OK);
  EXPECT_EQ(count, 0u);
  for (UINT32 index = 0; index < count; ++index) activates[index]->Release();
  CoTaskMemFree(activates);
  EXPECT_EQ(Count(kFlags), 1u);
  ASSERT_EQ(MFTUnregisterLocal(&factory_), S_OK);
}

// Which of four process-local transforms (synchronous, asynchronous,
// hardware, and a synchronous one that must be unlocked before use) each set
// of flags lists. The kinds combine; the other flags only add transforms
// that would be left out.
enum Registered : unsigned { kSync = 1, kAsync = 2, kHardware = 4, kFieldOfUse = 8 };

struct FlagsCase {
  const char* name;
  UINT32 flags;
  unsigned listed;
};

void PrintTo(const FlagsCase& flagsCase, std::ostream* out) { *out << flagsCase.name; }

const FlagsCase kFlagsCases[] = {
    {"NoFlagsMeanSynchronousLocalSorted", 0, kSync},
    {"LocalAloneMeansSynchronous", MFT_ENUM_FLAG_LOCALMFT, kSync},
    {"AsynchronousOnly", MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_LOCALMFT, kAsync},
    // The engine's hardware search.
    {"HardwareWithLocal", MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER, kHardware},
    {"HardwareWithoutLocal", MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, 0},
    // The engine's software search: both software kinds, never hardware.
    {"BothSoftwareKinds",
     MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER,
     kSync | kAsync},
    {"FieldOfUseOnlyWhenAskedFor", MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_FIELDOFUSE | MFT_ENUM_FLAG_LOCALMFT,
     kSync | kFieldOfUse},
};

class LocalTransformFlags : public MediaFoundationTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(LocalTransformFlags, ListTheKindsAskedFor) {
  struct Registration {
    Registered which;
    UINT32 flags;
    GUID subtype;
  };
  // Each with an output subtype of its own, so that a search names it alone.
  const Registration registrations[] = {
      {kSync, MFT_ENUM_FLAG_SYNCMFT, {0x3c0e51d0, 0x0a41, 0x4f7e, {0x9b, 0x20, 0x5e, 0x61, 0x11, 0x0d, 0x8a, 0x01}}},
      {kAsync, MFT_ENUM_FLAG_ASYNCMFT, {0x3c0e51d0, 0x0a41, 0x4f7e, {0x9b, 0x20, 0x5e, 0x61, 0x11, 0x0d, 0x8a, 0x02}}},
      // A hardware transform is registered as that alone: it is asynchronous by definition.
      {kHardware,
       MFT_ENUM_FLAG_HARDWARE,
       {0x3c0e51d0, 0x0a41, 0x4f7e, {0x9b, 0x20, 0x5e, 0x61, 0x11, 0x0d, 0x8a, 0x03}}},
      {kFieldOfUse,
       MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_FIELDOFUSE,
       {0x3c0e51d0, 0x0a41, 0x4f7e, {0x9b, 0x20, 0x5e, 0x61, 0x11, 0x0d, 0x8a, 0x04}}},
  };
  CountingFactory factories[4];
  for (std::size_t index = 0; index < 4; ++index) {
    const MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, registrations[index].subtype};
    ASSERT_EQ(MFTRegisterLocal(&factories[index], MFT_CATEGORY_VIDEO_ENCODER, L"Contract transform",
                               registrations[index].flags, 0, nullptr, 1, &output),
              S_OK);
  }
  unsigned listed = 0;
  for (const Registration& registration : registrations) {
    const MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, registration.subtype};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, GetParam().flags, nullptr, &output, &activates, &count), S_OK);
    if (count != 0) listed |= registration.which;
    for (UINT32 index = 0; index < count; ++index) activates[index]->Release();
    CoTaskMemFree(activates);
  }
  for (CountingFactory& factory : factories) EXPECT_EQ(MFTUnregisterLocal(&factory), S_OK);
  EXPECT_EQ(listed, GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(Flags, LocalTransformFlags, ::testing::ValuesIn(kFlagsCases),
                         [](const ::testing::TestParamInfo<FlagsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace QuenlorContract
