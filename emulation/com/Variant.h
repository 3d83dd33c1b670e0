// VARIANT for codec properties and PROPVARIANT for attribute and event values.
#pragma once

#include "emulation/com/Unknown.h"

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_LPWSTR = 31,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    UINT uintVal;
    LONGLONG llVal;
    ULONGLONG ullVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    IUnknown* punkVal;
  };
};

void VariantInit(VARIANT* variant);
// Releases what the value owns and leaves the variant VT_EMPTY.
HRESULT VariantClear(VARIANT* variant);

struct CAUB {
  ULONG cElems;
  UINT8* pElems;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    ULONG ulVal;
    ULARGE_INTEGER uhVal;
    double dblVal;
    CLSID* puuid;
    LPWSTR pwszVal;
    CAUB caub;
    IUnknown* punkVal;
  };
};

void PropVariantInit(PROPVARIANT* value);
// Frees owned strings, GUIDs and byte vectors with CoTaskMemFree and releases interfaces.
HRESULT PropVariantClear(PROPVARIANT* value);
HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source);
