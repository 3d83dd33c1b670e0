// The identity of one hardware encoder on one adapter, for excluding it.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace QuenlorNative::Internal {

// name|{class id}|LUID high:low, identifying one hardware encoder on one adapter.
std::wstring BuildHardwareEncoderKey(const std::wstring& encoderName, IMFActivate* activation, IDXGIAdapter1* adapter);

// A hardware encoder as exclusion sees it: its key, and its class id with the
// adapter it was enumerated for or, without one, the adapter its activation
// names (MFT_ENUM_ADAPTER_LUID), so that the unrestricted list's twin of a
// dead encoder is recognised although its key differs.
struct HardwareEncoderIdentity {
  std::wstring key;
  std::optional<CLSID> classId;
  std::optional<LUID> adapter;
};

HardwareEncoderIdentity IdentifyHardwareEncoder(const std::wstring& encoderName, IMFActivate* activation,
                                                IDXGIAdapter1* adapter);

// Whether `candidate` is the encoder that `excluded` stands for: the same key,
// or the same class id where the candidate names no adapter or the same one.
// The same class on another adapter is another device's encoder.
bool CoversHardwareEncoder(const HardwareEncoderIdentity& excluded, const HardwareEncoderIdentity& candidate);

}  // namespace QuenlorNative::Internal
