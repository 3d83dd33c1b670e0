// GUID, IID and CLSID with equality, as the system compares identifiers.
#pragma once

#include <cstring>

#include "emulation/com/Types.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& left, const GUID& right) { return std::memcmp(&left, &right, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& left, const GUID& right) { return !(left == right); }
inline BOOL IsEqualGUID(REFGUID left, REFGUID right) { return left == right ? TRUE : FALSE; }

extern const GUID GUID_NULL;

// Writes the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its
// terminator; returns the characters written (39) or 0 when `cchMax` is short.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
