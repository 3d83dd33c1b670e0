// Media Foundation functions of mfplat.dll that the emulation implements.
#pragma once

#include "emulation/mf/Interfaces.h"

constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = static_cast<HRESULT>(0xC00D36C9u);
constexpr HRESULT MF_E_NO_SAMPLE_DURATION = static_cast<HRESULT>(0xC00D36CAu);

constexpr ULONG MF_SDK_VERSION = 0x0002;
constexpr ULONG MF_API_VERSION = 0x0070;
constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;
constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
constexpr DWORD MFSTARTUP_FULL = 0;

// Alignment arguments of MFCreateAlignedMemoryBuffer are the alignment minus one.
constexpr DWORD MF_1_BYTE_ALIGNMENT = 0x00000000;
constexpr DWORD MF_16_BYTE_ALIGNMENT = 0x0000000F;
constexpr DWORD MF_64_BYTE_ALIGNMENT = 0x0000003F;
constexpr DWORD MF_4096_BYTE_ALIGNMENT = 0x00000FFF;

HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown();
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
HRESULT MFCreateMediaType(IMFMediaType** mediaType);
HRESULT MFCreateSample(IMFSample** sample);
HRESULT MFCreateTrackedSample(IMFTrackedSample** sample);
HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
HRESULT MFCreateAlignedMemoryBuffer(DWORD maxLength, DWORD alignment, IMFMediaBuffer** buffer);
HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue);

// Two 32-bit values packed into one UINT64 attribute, high part first, as
// frame sizes and rates are stored.
inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes* attributes, REFGUID key, UINT32* high, UINT32* low) {
  UINT64 packed = 0;
  const HRESULT hr = attributes->GetUINT64(key, &packed);
  if (SUCCEEDED(hr)) {
    *high = static_cast<UINT32>(packed >> 32);
    *low = static_cast<UINT32>(packed);
  }
  return hr;
}
inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes* attributes, REFGUID key, UINT32 high, UINT32 low) {
  return attributes->SetUINT64(key, (static_cast<UINT64>(high) << 32) | low);
}
inline HRESULT MFGetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32* width, UINT32* height) {
  return MFGetAttribute2UINT32asUINT64(attributes, key, width, height);
}
inline HRESULT MFSetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32 width, UINT32 height) {
  return MFSetAttribute2UINT32asUINT64(attributes, key, width, height);
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32* numerator, UINT32* denominator) {
  return MFGetAttribute2UINT32asUINT64(attributes, key, numerator, denominator);
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32 numerator, UINT32 denominator) {
  return MFSetAttribute2UINT32asUINT64(attributes, key, numerator, denominator);
}
