// The identity of one hardware encoder on one adapter, for excluding it.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace QuenlorNative::Internal {

// name|{class id}|LUID high:low, identifying one hardware encoder on one adapter.
std::wstring BuildHardwareEncoderKey(const std::wstring& encoderName, IMFActivate* activation, IDXGIAdapter1* adapter);

}  // namespace QuenlorNative::Internal
