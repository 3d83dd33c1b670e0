#include "engine/HardwareEncoderKey.h"

#include <cstdint>
#include <sstream>

namespace QuenlorNative::Internal {
namespace {

constexpr int kGuidStringLength = 39;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and its terminator

}  // namespace

std::wstring BuildHardwareEncoderKey(const std::wstring& encoderName, IMFActivate* activation, IDXGIAdapter1* adapter) {
  std::wstring classId = L"unknown-clsid";
  CLSID clsid{};
  wchar_t registryForm[kGuidStringLength] = {};
  if (activation != nullptr && SUCCEEDED(activation->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) &&
      StringFromGUID2(clsid, registryForm, kGuidStringLength) > 0) {
    classId = registryForm;
  }
  std::wstring adapterPart = L"unrestricted";
  DXGI_ADAPTER_DESC1 description{};
  if (adapter != nullptr && SUCCEEDED(adapter->GetDesc1(&description))) {
    std::wostringstream luid;
    luid << std::uppercase << std::hex << static_cast<std::uint32_t>(description.AdapterLuid.HighPart) << L':'
         << description.AdapterLuid.LowPart;
    adapterPart = luid.str();
  }
  return encoderName + L"|" + classId + L"|" + adapterPart;
}

}  // namespace QuenlorNative::Internal
