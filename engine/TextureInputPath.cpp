// A captured BGRA texture in: converted and scaled on the GPU to an NV12
// surface of the converter's pool and submitted like a bitmap's sample. There
// is no CPU path for a texture, so a conversion failure ends the frame.
#include "engine/MediaFoundationH264Encoder.h"

namespace QuenlorNative {
namespace {

constexpr std::uint32_t kSilentFramesBeforeTimeout = 5;

}  // namespace

HRESULT MediaFoundationH264Encoder::EncodeTextureCurrentFrame(ID3D11Texture2D* sourceTexture,
                                                              std::vector<EncodedFrame>& encodedFrames,
                                                              bool& encoderFailure) {
  encoderFailure = false;
  if (sourceTexture == nullptr || !gpuConversionEnabled_ || !gpuConverter_.IsReady()) {
    return Fail(L"Validate captured texture encoding state", E_INVALIDARG);
  }
  if (asyncTransform_) {
    const HRESULT hr = PumpAsyncEvents(encodedFrames);
    if (FAILED(hr)) {
      encoderFailure = hr != E_OUTOFMEMORY;
      return Fail(L"Pump asynchronous H.264 events before captured texture input", hr);
    }
    if (pendingInputRequests_ == 0) {
      ++statistics_.droppedFrames;
      ++noInputTicks_;
      ++frameIndex_;
      if (hardwareEncoder_ && noInputTicks_ >= kSilentFramesBeforeTimeout) {
        encoderFailure = true;
        return Fail(L"Wait for asynchronous captured-texture input request", HRESULT_FROM_WIN32(ERROR_TIMEOUT));
      }
      return S_FALSE;
    }
    noInputTicks_ = 0;
  }

  ++gpuAttempts_;
  ComPtr<IMFSample> sample;
  ComPtr<ID3D11Texture2D> texture;
  HRESULT hr = CreateGpuTextureInputSample(sourceTexture, sample.GetAddressOf(), texture.GetAddressOf());
  gpuLastResult_ = hr;
  if (hr == MF_E_NOTACCEPTING) {
    // Every pooled surface is still with the encoder: this frame is dropped,
    // and the time line keeps pace with the caller.
    ++statistics_.droppedFrames;
    ++frameIndex_;
    return S_FALSE;
  }
  if (FAILED(hr)) {
    ++gpuFallbacks_;
    SetComponentError(L"Convert captured GPU texture to NV12", gpuConverter_.LastErrorOperation(), hr);
    return hr;
  }
  hr = TrackInputSurface(texture.Get());
  if (FAILED(hr)) {
    gpuConverter_.ReleaseSurface(texture.Get());
    return Fail(L"Track captured-texture input surface", hr);
  }
  bool accepted = false;
  hr = SubmitInputSample(sample.Get(), encodedFrames, accepted);
  if (FAILED(hr) && !accepted) DiscardNewestInputSurface();
  if (accepted) {
    ++gpuFrames_;
    ++frameIndex_;
  }
  if (FAILED(hr)) {
    // A refused sample is not the encoder's failure here: capture decides.
    encoderFailure = accepted && hr != E_OUTOFMEMORY;
    return Fail(L"Submit captured-texture input sample", hr);
  }
  if (asyncTransform_) {
    hr = PumpAsyncEvents(encodedFrames);
    if (FAILED(hr)) {
      encoderFailure = hr != E_OUTOFMEMORY;
      return Fail(L"Pump asynchronous H.264 events after captured texture input", hr);
    }
  }
  return hr;
}

HRESULT MediaFoundationH264Encoder::CreateGpuTextureInputSample(ID3D11Texture2D* sourceTexture, IMFSample** sample,
                                                                ID3D11Texture2D** texture) {
  if (sourceTexture == nullptr || sample == nullptr || texture == nullptr) {
    return Fail(L"Validate captured GPU sample inputs", E_POINTER);
  }
  ComPtr<ID3D11Texture2D> converted;
  HRESULT hr = gpuConverter_.ConvertTexture(sourceTexture, converted.GetAddressOf());
  if (FAILED(hr)) {
    SetComponentError(L"Convert captured BGRA texture to GPU NV12", gpuConverter_.LastErrorOperation(), hr);
    return hr;
  }
  hr = CreateGpuSampleFromNv12Texture(converted.Get(), sample);
  if (FAILED(hr)) {
    gpuConverter_.ReleaseSurface(converted.Get());
    return Fail(L"Wrap captured GPU NV12 texture in input sample", hr);
  }
  *texture = converted.Detach();
  return S_OK;
}

}  // namespace QuenlorNative
