#include "emulation/com/Guid.h"

#include "emulation/machine/EmulatedCall.h"

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  constexpr int kRegistryFormLength = 39;
  const QuenlorEmulation::EmulatedCallScope call("StringFromGUID2");
  if (FAILED(call.Fault())) return 0;
  if (buffer == nullptr || cchMax < kRegistryFormLength) return 0;
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  int at = 0;
  auto put = [&](std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) buffer[at++] = kHex[(value >> shift) & 0xF];
  };
  buffer[at++] = L'{';
  put(guid.Data1, 8);
  buffer[at++] = L'-';
  put(guid.Data2, 4);
  buffer[at++] = L'-';
  put(guid.Data3, 4);
  buffer[at++] = L'-';
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  buffer[at++] = L'-';
  for (int index = 2; index < 8; ++index) put(guid.Data4[index], 2);
  buffer[at++] = L'}';
  buffer[at++] = L'\0';
  return at;
}
