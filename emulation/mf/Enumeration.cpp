// Encoder enumeration and activation objects over the machine's encoders.
#include <new>
#include <vector>

#include "emulation/com/Com.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/CoreObjects.h"
#include "emulation/mf/encoders/H264EncoderTransform.h"

namespace QuenlorEmulation {
namespace {

class Activation final : public AttributeStore<IMFActivate> {
 public:
  explicit Activation(const EncoderDescription& description) : description_(description) {
    if (!description.friendlyName.empty()) {
      items_.Set(MFT_FRIENDLY_NAME_Attribute, description.friendlyName);
    }
    items_.Set(MFT_TRANSFORM_CLSID_Attribute, description.clsid);
  }

  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** object) override {
    EMULATED_CALL("IMFActivate::ActivateObject", Self(), &iid);
    if (object == nullptr) return E_POINTER;
    if (transform_ == nullptr) {
      const HRESULT hr = CreateH264EncoderTransform(description_, IID_IMFTransform,
                                                    reinterpret_cast<void**>(transform_.GetAddressOf()));
      if (FAILED(hr)) return hr;
    }
    return transform_->QueryInterface(iid, object);
  }

  HRESULT STDMETHODCALLTYPE ShutdownObject() override {
    EMULATED_CALL("IMFActivate::ShutdownObject", Self());
    if (transform_ != nullptr) {
      QuenlorNative::ComPtr<IMFShutdown> shutdown;
      if (SUCCEEDED(transform_.As(IID_IMFShutdown, &shutdown))) shutdown->Shutdown();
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
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IMFActivate) return static_cast<IMFActivate*>(this);
    return AttributeStore::FindInterface(iid);
  }

 private:
  EncoderDescription description_;
  QuenlorNative::ComPtr<IMFTransform> transform_;
};

bool SameLuid(const LUID& left, const LUID& right) {
  return left.LowPart == right.LowPart && left.HighPart == right.HighPart;
}

// Which encoders a call with these flags lists: hardware ones with
// MFT_ENUM_FLAG_HARDWARE, software ones when synchronous or asynchronous
// transforms are asked for (synchronous ones when no kind is named).
bool Listed(const EncoderDescription& encoder, UINT32 flags, const LUID* adapter) {
  if (!encoder.listed) return false;
  if ((flags & (MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE)) == 0) {
    flags |= MFT_ENUM_FLAG_SYNCMFT;
  }
  if (encoder.hardware) {
    if ((flags & MFT_ENUM_FLAG_HARDWARE) == 0) return false;
    return adapter == nullptr || (encoder.adapterLuid && SameLuid(*encoder.adapterLuid, *adapter));
  }
  if (adapter != nullptr) return false;
  return (flags & (encoder.asynchronous ? MFT_ENUM_FLAG_ASYNCMFT : MFT_ENUM_FLAG_SYNCMFT)) != 0;
}

HRESULT Enumerate(REFGUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* outputType, const LUID* adapter,
                  IMFActivate*** activates, UINT32* count) {
  if (activates == nullptr || count == nullptr) return E_POINTER;
  *activates = nullptr;
  *count = 0;
  const bool h264Encoders =
      category == MFT_CATEGORY_VIDEO_ENCODER &&
      (outputType == nullptr ||
       (outputType->guidMajorType == MFMediaType_Video && outputType->guidSubtype == MFVideoFormat_H264));
  // Everything that allocates is made before the array is handed out.
  std::vector<QuenlorNative::ComPtr<IMFActivate>> made;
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
