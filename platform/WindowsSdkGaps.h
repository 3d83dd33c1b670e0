// What a Windows SDK available to a cross-compiler lacks and the system
// uses: declared here once, for that toolchain only. Included by
// platform/Platform.h after the SDK headers.
#pragma once

#if defined(__MINGW64_VERSION_MAJOR) && __MINGW64_VERSION_MAJOR <= 10
// mfapi.h of mingw-w64 10 (Debian 12) predates the Windows 10 SDK attribute
// that restricts MFTEnum2 to the encoders of one adapter.
inline constexpr GUID MFT_ENUM_ADAPTER_LUID = {
    0x1d39518c, 0xe220, 0x4da8, {0xa0, 0x7f, 0xba, 0x17, 0x25, 0x52, 0xd6, 0xb1}};
#endif

#ifndef RO_E_CLOSED
// winerror.h of mingw-w64 lacks the Windows Runtime's "object closed" code.
inline constexpr HRESULT RO_E_CLOSED = static_cast<HRESULT>(0x80000013u);
#endif
