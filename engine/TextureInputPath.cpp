// A captured BGRA texture in: converted and scaled on the GPU to an NV12
// surface of the converter's pool and submitted like a bitmap's sample. There
// is no CPU path for a texture, so a conversion failure ends the frame.
#include "engine/MediaFoundationH264Encoder.h"

namespace QuenlorNative {

HRESULT MediaFoundationH264Encoder::EncodeTextureCurrentFrame(ID3D11Texture2D* sourceTexture,
                                                              std::vector<EncodedFrame>& encodedFrames,
                                                              bool& encoderFailure) {
  static constexpr InputPathTexts kTexts{S_FALSE, L"Pump asynchronous H.264 events before captured texture input",
                                         L"Wait for asynchronous captured-texture input request",
                                         L"Track captured-texture input surface",
                                         L"Pump asynchronous H.264 events after captured texture input"};
  encoderFailure = false;
  if (sourceTexture == nullptr || !gpuConversionEnabled_ || !gpuConverter_.IsReady()) {
    return Fail(L"Validate captured texture encoding state", E_INVALIDARG);
  }
  ReclaimReturnedSurfaces();
  bool dropped = false;
  HRESULT hr = OpenAsyncInputGate(kTexts, encodedFrames, dropped, encoderFailure);
  if (FAILED(hr) || dropped) return hr;

  ++gpuAttempts_;
  ComPtr<IMFSample> sample;
  ComPtr<ID3D11Texture2D> texture;
  hr = CreateGpuTextureInputSample(sourceTexture, sample.GetAddressOf(), texture.GetAddressOf());
  gpuLastResult_ = hr;
  if (hr == MF_E_NOTACCEPTING) {
    // Every pooled surface is still with the encoder: this frame is dropped,
    // and the time line keeps pace with the caller.
    ++statistics_.droppedFrames;
    ++droppedFrames_;
    ++frameIndex_;
    return S_FALSE;
  }
  if (FAILED(hr)) {
    ++gpuFallbacks_;
    SetComponentError(L"Convert captured GPU texture to NV12", gpuConverter_.LastError().Operation(), hr);
    return hr;
  }
  bool accepted = false;
  hr = SubmitFrameSample(sample.Get(), texture.Get(), kTexts, encodedFrames, accepted);
  if (accepted) {
    ++gpuFrames_;
    ++frameIndex_;
  }
  if (FAILED(hr)) {
    // A refused sample is not the encoder's failure here: capture decides.
    encoderFailure = accepted && hr != E_OUTOFMEMORY;
    return Fail(L"Submit captured-texture input sample", hr);
  }
  sample.Reset();  // the encoder's reference is the only one left
  return CollectSubmittedFrame(kTexts, encodedFrames, encoderFailure);
}

HRESULT MediaFoundationH264Encoder::CreateGpuTextureInputSample(ID3D11Texture2D* sourceTexture, IMFSample** sample,
                                                                ID3D11Texture2D** texture) {
  if (sourceTexture == nullptr || sample == nullptr || texture == nullptr) {
    return Fail(L"Validate captured GPU sample inputs", E_POINTER);
  }
  ComPtr<ID3D11Texture2D> converted;
  const HRESULT hr = gpuConverter_.ConvertTexture(sourceTexture, converted.GetAddressOf());
  return WrapConvertedSurface(
      hr, converted, {L"Convert captured BGRA texture to GPU NV12", L"Wrap captured GPU NV12 texture in input sample"},
      sample, texture);
}

}  // namespace QuenlorNative
