// The engine's own capture of its monitor. No capture backend runs yet, so
// capture is always off and the host supplies bitmaps.
#include "engine/Internal.h"
#include "engine/MediaFoundationH264Encoder.h"

namespace QuenlorNative {

bool MediaFoundationH264Encoder::IsNativeCaptureActive() const { return false; }

bool MediaFoundationH264Encoder::IsWindowsGraphicsCaptureActive() const { return false; }

const wchar_t* MediaFoundationH264Encoder::CaptureBackendName() const { return L"legacy capture"; }

HRESULT MediaFoundationH264Encoder::EncodeCapturedFrame(std::vector<EncodedFrame>& /*encodedFrames*/) {
  Internal::ScopedComInitializer com;
  if (FAILED(com.Result())) {
    SetError(L"CoInitializeEx", com.Result());
    return com.Result();
  }
  SetError(L"Capture frame", MF_E_NOT_INITIALIZED);
  return MF_E_NOT_INITIALIZED;
}

}  // namespace QuenlorNative
