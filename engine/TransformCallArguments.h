// Bare numbers of the encoder transform's calls, named.
#pragma once

#include "platform/Platform.h"

namespace QuenlorNative::Internal {

inline constexpr DWORD kNoMessageParameter = 0;   // ProcessMessage's ulParam for messages that take none
inline constexpr DWORD kSetTypeNow = 0;           // SetInputType/SetOutputType flags: set, not MFT_SET_TYPE_TEST_ONLY
inline constexpr DWORD kNoProcessInputFlags = 0;  // ProcessInput's dwFlags, reserved
inline constexpr DWORD kNoProcessOutputFlags =
    0;                                        // ProcessOutput's dwFlags: no MFT_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER
inline constexpr DWORD kOneOutputBuffer = 1;  // one output stream, one data buffer
inline constexpr DWORD kOneStream = 1;        // GetStreamIDs array sizes of a one-in, one-out transform

}  // namespace QuenlorNative::Internal
