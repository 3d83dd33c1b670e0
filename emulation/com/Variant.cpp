#include "emulation/com/Variant.h"

#include <cstring>
#include <cwchar>

#include "emulation/com/Com.h"
#include "emulation/machine/EmulatedCall.h"

void VariantInit(VARIANT* variant) {
  if (variant == nullptr) return;
  std::memset(variant, 0, sizeof(VARIANT));
  variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  if (variant->vt == VT_UNKNOWN && variant->punkVal != nullptr) variant->punkVal->Release();
  VariantInit(variant);
  return S_OK;
}

void PropVariantInit(PROPVARIANT* value) {
  if (value == nullptr) return;
  std::memset(value, 0, sizeof(PROPVARIANT));
}

HRESULT PropVariantClear(PROPVARIANT* value) {
  if (value == nullptr) return S_OK;
  switch (value->vt) {
    case VT_CLSID:
      CoTaskMemFree(value->puuid);
      break;
    case VT_LPWSTR:
      CoTaskMemFree(value->pwszVal);
      break;
    case VT_VECTOR | VT_UI1:
      CoTaskMemFree(value->caub.pElems);
      break;
    case VT_UNKNOWN:
      if (value->punkVal != nullptr) value->punkVal->Release();
      break;
    default:
      break;
  }
  PropVariantInit(value);
  return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source) {
  EMULATED_CALL("PropVariantCopy");
  if (destination == nullptr || source == nullptr) return E_POINTER;
  PROPVARIANT copy = *source;
  switch (source->vt) {
    case VT_CLSID:
      copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
      if (copy.puuid == nullptr) return E_OUTOFMEMORY;
      *copy.puuid = *source->puuid;
      break;
    case VT_LPWSTR: {
      const std::size_t bytes = (std::wcslen(source->pwszVal) + 1) * sizeof(wchar_t);
      copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
      if (copy.pwszVal == nullptr) return E_OUTOFMEMORY;
      std::memcpy(copy.pwszVal, source->pwszVal, bytes);
      break;
    }
    case VT_VECTOR | VT_UI1:
      copy.caub.pElems = static_cast<UINT8*>(CoTaskMemAlloc(source->caub.cElems));
      if (copy.caub.pElems == nullptr) return E_OUTOFMEMORY;
      if (source->caub.cElems != 0) std::memcpy(copy.caub.pElems, source->caub.pElems, source->caub.cElems);
      break;
    case VT_UNKNOWN:
      if (copy.punkVal != nullptr) copy.punkVal->AddRef();
      break;
    default:
      break;
  }
  *destination = copy;
  return S_OK;
}
