// Encoder enumeration and activation objects over the machine's encoders.
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "emulation/com/Com.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/CoreObjects.h"
#include "emulation/mf/encoders/H264EncoderTransform.h"
#include "platform/InterfaceIds.h"

namespace QuenlorEmulation {
namespace {

// An activation object: it makes its transform on first use, and shutting
// the object down shuts the transform down, as Media Foundation's do.
class TransformActivation : public AttributeStore<IMFActivate> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** object) override {
    EMULATED_CALL("IMFActivate::ActivateObject", Self(), &iid);
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (transform_ == nullptr) {
      const HRESULT hr = MakeTransform(transform_.GetAddressOf());
      if (FAILED(hr)) return hr;
    }
    return transform_->QueryInterface(iid, object);
  }

  HRESULT STDMETHODCALLTYPE ShutdownObject() override {
    EMULATED_CALL("IMFActivate::ShutdownObject", Self());
    if (transform_ != nullptr) {
      QuenlorNative::ComPtr<IMFShutdown> shutdown;
      if (SUCCEEDED(transform_.As(&shutdown))) shutdown->Shutdown();
      transform_.Reset();
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE DetachObject() override {
    EMULATED_CALL("IMFActivate::DetachObject", Self());
    transform_.Reset();
    return S_OK;
  }

 protected:
  virtual HRESULT MakeTransform(IMFTransform** transform) = 0;

  void* FindInterface(REFIID iid) override {
    if (iid == IID_IMFActivate) return static_cast<IMFActivate*>(this);
    return AttributeStore::FindInterface(iid);
  }

 private:
  QuenlorNative::ComPtr<IMFTransform> transform_;
};

class Activation final : public TransformActivation {
 public:
  explicit Activation(const EncoderDescription& description) : description_(description) {
    if (!description.friendlyName.empty()) {
      items_.Set(MFT_FRIENDLY_NAME_Attribute, description.friendlyName);
    }
    items_.Set(MFT_TRANSFORM_CLSID_Attribute, description.clsid);
    if (description.hardware) items_.Set(MFT_ENUM_HARDWARE_URL_Attribute, HardwareDeviceLink(description));
    if (description.activationNamesAdapter && description.adapterLuid) {
      const auto* luid = reinterpret_cast<const UINT8*>(&*description.adapterLuid);
      items_.Set(MFT_ENUM_ADAPTER_LUID, std::vector<UINT8>(luid, luid + sizeof(LUID)));
    }
  }

 protected:
  HRESULT MakeTransform(IMFTransform** transform) override {
    return CreateH264EncoderTransform(description_, IID_IMFTransform, reinterpret_cast<void**>(transform));
  }

 private:
  EncoderDescription description_;
};

// A transform a process registered for itself: made by its class factory.
class LocalActivation final : public TransformActivation {
 public:
  explicit LocalActivation(IClassFactory* factory) : factory_(factory) {
    items_.Set(MFT_PROCESS_LOCAL_Attribute, UINT32{1});
  }

 protected:
  HRESULT MakeTransform(IMFTransform** transform) override {
    // The factory makes a transform; anything else is refused.
    const HRESULT hr =
        factory_->CreateInstance(/*outer=*/nullptr, IID_IMFTransform, reinterpret_cast<void**>(transform));
    return hr == E_NOINTERFACE ? MF_E_INVALIDREQUEST : hr;
  }

 private:
  QuenlorNative::ComPtr<IClassFactory> factory_;
};

struct LocalRegistration {
  QuenlorNative::ComPtr<IClassFactory> factory;
  GUID category;
  UINT32 flags;
  std::vector<MFT_REGISTER_TYPE_INFO> outputTypes;
};

// The process's own registrations, like the platform's: not the machine's.
std::mutex localMutex;
std::vector<LocalRegistration>& LocalRegistrations() {
  static std::vector<LocalRegistration> registrations;
  return registrations;
}

bool SameLuid(const LUID& left, const LUID& right) {
  return left.LowPart == right.LowPart && left.HighPart == right.HighPart;
}

constexpr UINT32 kKinds = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE;

// MFTEnumEx's rules for its flags: no flags at all mean synchronous, local
// and sorted; no kind named means synchronous transforms; kinds combine.
UINT32 EffectiveFlags(UINT32 flags) {
  if (flags == 0) return MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
  return (flags & kKinds) == 0 ? flags | MFT_ENUM_FLAG_SYNCMFT : flags;
}

// Which encoders a call with these flags lists: hardware ones with
// MFT_ENUM_FLAG_HARDWARE, software ones when their kind is asked for.
bool Listed(const EncoderDescription& encoder, UINT32 flags, const LUID* adapter) {
  if (!encoder.listed) return false;
  if (encoder.hardware) {
    if ((flags & MFT_ENUM_FLAG_HARDWARE) == 0) return false;
    return adapter == nullptr || (encoder.adapterLuid && SameLuid(*encoder.adapterLuid, *adapter));
  }
  if (adapter != nullptr) return false;
  return (flags & (encoder.asynchronous ? MFT_ENUM_FLAG_ASYNCMFT : MFT_ENUM_FLAG_SYNCMFT)) != 0;
}

// Local transforms are listed only when asked for with MFT_ENUM_FLAG_LOCALMFT,
// of a kind asked for (registered without one: synchronous), never for one
// adapter, and those registered as field-of-use or transcode-only only when
// the call asks for those too.
bool ListedLocally(const LocalRegistration& local, REFGUID category, UINT32 flags,
                   const MFT_REGISTER_TYPE_INFO* outputType, const LUID* adapter) {
  if ((flags & MFT_ENUM_FLAG_LOCALMFT) == 0 || adapter != nullptr || local.category != category) return false;
  const UINT32 registeredKind = (local.flags & kKinds) != 0 ? local.flags & kKinds : UINT32{MFT_ENUM_FLAG_SYNCMFT};
  if ((flags & registeredKind) == 0) return false;
  if ((local.flags & ~flags & (MFT_ENUM_FLAG_FIELDOFUSE | MFT_ENUM_FLAG_TRANSCODE_ONLY)) != 0) return false;
  if (outputType == nullptr) return true;
  return std::any_of(
      local.outputTypes.begin(), local.outputTypes.end(), [outputType](const MFT_REGISTER_TYPE_INFO& type) {
        return type.guidMajorType == outputType->guidMajorType && type.guidSubtype == outputType->guidSubtype;
      });
}

HRESULT Enumerate(REFGUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* outputType, const LUID* adapter,
                  IMFActivate*** activates, UINT32* count) {
  if (activates == nullptr || count == nullptr) return E_POINTER;
  *activates = nullptr;
  *count = 0;
  flags = EffectiveFlags(flags);
  const bool h264Encoders = category == MFT_CATEGORY_VIDEO_ENCODER &&
                            (outputType == nullptr || (outputType->guidMajorType == MFMediaType_Video &&
                                                       outputType->guidSubtype == MFVideoFormat_H264));
  // Everything that allocates is made before the array is handed out.
  std::vector<QuenlorNative::ComPtr<IMFActivate>> made;
  {
    // The process's own transforms come first (MFT_ENUM_FLAG_SORTANDFILTER
    // promises that; an unsorted list has no order to keep).
    std::lock_guard<std::mutex> lock(localMutex);
    for (const LocalRegistration& local : LocalRegistrations()) {
      if (!ListedLocally(local, category, flags, outputType, adapter)) continue;
      made.emplace_back();
      auto* activation = new (std::nothrow) LocalActivation(local.factory.Get());
      if (activation == nullptr) return E_OUTOFMEMORY;
      made.back().Attach(activation);
    }
  }
  if (h264Encoders) {
    for (const EncoderDescription& encoder : Machine().Description().encoders) {
      if (!Listed(encoder, flags, adapter)) continue;
      made.emplace_back();
      auto* activation = new (std::nothrow) Activation(encoder);
      if (activation == nullptr) return E_OUTOFMEMORY;
      made.back().Attach(activation);
    }
  }
  if (made.empty()) return S_OK;
  auto* array = static_cast<IMFActivate**>(CoTaskMemAlloc(made.size() * sizeof(IMFActivate*)));
  if (array == nullptr) return E_OUTOFMEMORY;
  for (std::size_t index = 0; index < made.size(); ++index) array[index] = made[index].Detach();
  *activates = array;
  *count = static_cast<UINT32>(made.size());
  return S_OK;
}

}  // namespace
}  // namespace QuenlorEmulation

HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* /*inputType*/,
                  const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count) {
  EMULATED_CALL("MFTEnumEx", nullptr, &category, flags);
  return QuenlorEmulation::NoThrow(
      [&] { return QuenlorEmulation::Enumerate(category, flags, outputType, nullptr, activates, count); });
}

HRESULT MFTEnum2(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* /*inputType*/,
                 const MFT_REGISTER_TYPE_INFO* outputType, IMFAttributes* attributes, IMFActivate*** activates,
                 UINT32* count) {
  EMULATED_CALL("MFTEnum2", nullptr, &category, flags);
  LUID adapter{};
  bool byAdapter = false;
  if (attributes != nullptr) {
    UINT32 size = 0;
    if (SUCCEEDED(attributes->GetBlobSize(MFT_ENUM_ADAPTER_LUID, &size))) {
      if (size != sizeof(LUID)) return E_INVALIDARG;
      const HRESULT hr = attributes->GetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<UINT8*>(&adapter), size, &size);
      if (FAILED(hr)) return hr;
      byAdapter = true;
    }
  }
  return QuenlorEmulation::NoThrow([&] {
    return QuenlorEmulation::Enumerate(category, flags, outputType, byAdapter ? &adapter : nullptr, activates, count);
  });
}

HRESULT MFTRegisterLocal(IClassFactory* factory, REFGUID category, LPCWSTR /*name*/, UINT32 flags,
                         UINT32 /*inputTypeCount*/, const MFT_REGISTER_TYPE_INFO* /*inputTypes*/,
                         UINT32 outputTypeCount, const MFT_REGISTER_TYPE_INFO* outputTypes) {
  EMULATED_CALL("MFTRegisterLocal", nullptr, &category, flags);
  if (factory == nullptr || (outputTypeCount != 0 && outputTypes == nullptr)) return E_POINTER;
  return QuenlorEmulation::NoThrow([&] {
    QuenlorEmulation::LocalRegistration registration{
        factory, category, flags, std::vector<MFT_REGISTER_TYPE_INFO>(outputTypes, outputTypes + outputTypeCount)};
    std::lock_guard<std::mutex> lock(QuenlorEmulation::localMutex);
    QuenlorEmulation::LocalRegistrations().push_back(std::move(registration));
    return S_OK;
  });
}

HRESULT MFTUnregisterLocal(IClassFactory* factory) {
  EMULATED_CALL("MFTUnregisterLocal");
  std::lock_guard<std::mutex> lock(QuenlorEmulation::localMutex);
  auto& registrations = QuenlorEmulation::LocalRegistrations();
  const auto removed = std::remove_if(registrations.begin(), registrations.end(), [factory](const auto& local) {
    return factory == nullptr || local.factory.Get() == factory;
  });
  if (removed == registrations.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  registrations.erase(removed, registrations.end());
  return S_OK;
}
