#include "engine/HardwareEncoderKey.h"

#include <cstdint>
#include <sstream>

namespace QuenlorNative::Internal {
namespace {

constexpr int kGuidStringLength = 39;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and its terminator

std::optional<CLSID> ReadClassId(IMFActivate* activation) {
  CLSID clsid{};
  if (activation == nullptr || FAILED(activation->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid))) return std::nullopt;
  return clsid;
}

std::optional<LUID> ReadAdapterLuid(IDXGIAdapter1* adapter) {
  DXGI_ADAPTER_DESC1 description{};
  if (adapter == nullptr || FAILED(adapter->GetDesc1(&description))) return std::nullopt;
  return description.AdapterLuid;
}

// Activations are not documented to carry the attribute, so its absence, or
// a blob of another size, simply names no adapter.
std::optional<LUID> ReadNamedAdapterLuid(IMFActivate* activation) {
  LUID luid{};
  UINT32 size = 0;
  if (activation == nullptr ||
      FAILED(activation->GetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<UINT8*>(&luid), sizeof(luid), &size)) ||
      size != sizeof(luid)) {
    return std::nullopt;
  }
  return luid;
}

std::wstring FormatKey(const std::wstring& encoderName, const std::optional<CLSID>& clsid,
                       const std::optional<LUID>& luid) {
  std::wstring classId = L"unknown-clsid";
  wchar_t registryForm[kGuidStringLength] = {};
  if (clsid && StringFromGUID2(*clsid, registryForm, kGuidStringLength) > 0) classId = registryForm;
  std::wstring adapterPart = L"unrestricted";
  if (luid) {
    std::wostringstream text;
    text << std::uppercase << std::hex << static_cast<std::uint32_t>(luid->HighPart) << L':' << luid->LowPart;
    adapterPart = text.str();
  }
  return encoderName + L"|" + classId + L"|" + adapterPart;
}

}  // namespace

std::wstring BuildHardwareEncoderKey(const std::wstring& encoderName, IMFActivate* activation, IDXGIAdapter1* adapter) {
  return FormatKey(encoderName, ReadClassId(activation), ReadAdapterLuid(adapter));
}

// Each attribute and the description are read once: the fault plan counts the calls.
HardwareEncoderIdentity IdentifyHardwareEncoder(const std::wstring& encoderName, IMFActivate* activation,
                                                IDXGIAdapter1* adapter) {
  HardwareEncoderIdentity identity;
  identity.classId = ReadClassId(activation);
  identity.adapter = ReadAdapterLuid(adapter);
  identity.key = FormatKey(encoderName, identity.classId, identity.adapter);
  if (adapter == nullptr) identity.adapter = ReadNamedAdapterLuid(activation);
  return identity;
}

bool CoversHardwareEncoder(const HardwareEncoderIdentity& excluded, const HardwareEncoderIdentity& candidate) {
  if (excluded.key == candidate.key) return true;
  if (!excluded.classId || !candidate.classId || *excluded.classId != *candidate.classId) return false;
  if (!candidate.adapter) return true;
  return excluded.adapter && excluded.adapter->LowPart == candidate.adapter->LowPart &&
         excluded.adapter->HighPart == candidate.adapter->HighPart;
}

}  // namespace QuenlorNative::Internal
