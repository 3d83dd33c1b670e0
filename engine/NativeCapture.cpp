// The engine's own capture of its monitor. No capture backend runs yet, so
// capture is always off and the host supplies bitmaps.
#include "engine/MediaFoundationH264Encoder.h"

namespace QuenlorNative {

bool MediaFoundationH264Encoder::IsNativeCaptureActive() const { return false; }

bool MediaFoundationH264Encoder::IsWindowsGraphicsCaptureActive() const { return false; }

const wchar_t* MediaFoundationH264Encoder::CaptureBackendName() const { return L"legacy capture"; }

HRESULT MediaFoundationH264Encoder::EncodeCapturedFrame(std::vector<EncodedFrame>& /*encodedFrames*/) {
  const ComApartment apartment(*this);
  if (FAILED(apartment.Result())) return apartment.Result();
  return Fail(L"Capture frame", MF_E_NOT_INITIALIZED);
}

}  // namespace QuenlorNative
