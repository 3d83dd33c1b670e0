// One captured frame per call: poll the running backend once, hand a new
// texture to the input path, drain the encoder when nothing is new, and
// rebuild or switch off capture when it fails. Encoder failures go to
// recovery, capture failures to a rebuild, size changes to a new capture.
#include <string>

#include "engine/MediaFoundationH264Encoder.h"

namespace QuenlorNative {

HRESULT MediaFoundationH264Encoder::EncodeCapturedFrame(std::vector<EncodedFrame>& encodedFrames) {
  const ComApartment apartment(*this);
  if (FAILED(apartment.Result())) return apartment.Result();
  if (transform_ != nullptr && !IsNativeCaptureActive()) RestartNativeCaptureWhenDue();
  if (transform_ != nullptr && captureMonitor_ == nullptr) {
    return Fail(L"Capture frame: no monitor was given to Setup", MF_E_NOT_INITIALIZED);
  }
  if (transform_ == nullptr || !IsNativeCaptureActive()) return Fail(L"Capture frame", MF_E_NOT_INITIALIZED);
  ++encodeCalls_;
  ++statistics_.calls;
  ++capturePolls_;

  CaptureSource& source = *activeCapture_;
  ComPtr<ID3D11Texture2D> texture;
  std::uint32_t contentWidth = 0;
  std::uint32_t contentHeight = 0;
  const HRESULT polled = source.TryGetNextFrame(texture.GetAddressOf(), &contentWidth, &contentHeight);
  captureLastResult_ = polled;
  if (polled == S_FALSE) {
    ++captureEmpty_;
    return DrainWithoutCapturedFrame(encodedFrames);
  }
  if (FAILED(polled)) return HandleCapturePollFailure(source, polled);
  ++captureFrames_;
  return EncodePolledTexture(source, texture.Get(), contentWidth, contentHeight, encodedFrames);
}

HRESULT MediaFoundationH264Encoder::DrainWithoutCapturedFrame(std::vector<EncodedFrame>& encodedFrames) {
  if (asyncTransform_) {
    const HRESULT drained = PumpAsyncEvents(encodedFrames);
    if (FAILED(drained)) {
      HRESULT result = drained;
      if (hardwareEncoder_ && drained != E_OUTOFMEMORY) {
        result = RecoverFromHardwareFailure(drained);
        if (SUCCEEDED(result)) return S_FALSE;
      }
      SetError(L"Drain captured H.264 output", drained);
      return result;
    }
  }
  // A poll without a new frame still takes one frame's time, so later time
  // stamps follow the host's polling rhythm.
  ++frameIndex_;
  return S_FALSE;
}

HRESULT MediaFoundationH264Encoder::HandleCapturePollFailure(CaptureSource& source, HRESULT pollFailure) {
  if (hardwareEncoder_ && EncoderDeviceLost(pollFailure)) {
    // No session starts on a lost device: the encoder and its device are
    // made again, and capture with them, as when the encoder fails.
    const HRESULT recovered = RecoverFromHardwareFailure(pollFailure);
    captureLastResult_ = pollFailure;
    if (SUCCEEDED(recovered)) return S_FALSE;
    return Fail(L"Capture native GPU frame", recovered);
  }
  HRESULT rebuilt = S_OK;
  // A failed Graphics Capture session falls back to Desktop Duplication; a
  // failed duplication starts over from Graphics Capture.
  if (&source == &windowsGraphicsCapture_) {
    SetComponentError(L"Windows Graphics Capture frame polling", source.LastError().Operation(), pollFailure);
    StopCapture();
    captureStart_.capture = InitializeDesktopDuplicationCapture();
    rebuilt = captureStart_.capture;
    if (FAILED(rebuilt)) RestoreLegacyGpuConverterAfterCapture();
  } else {
    SetComponentError(L"Desktop Duplication frame polling", source.LastError().Operation(), pollFailure);
    // The rebuild tries Windows Graphics Capture first; where that cannot
    // start, its failure is in the list, but the host reads what ended the
    // session.
    const std::wstring pollFailureText = lastError_;
    rebuilt = InitializeNativeCapture();
    if (SUCCEEDED(rebuilt)) lastError_ = pollFailureText;
  }
  captureLastResult_ = pollFailure;
  if (SUCCEEDED(rebuilt)) return S_FALSE;
  DisableNativeCapture(pollFailure);
  return Fail(L"Capture native GPU frame", pollFailure);
}

bool MediaFoundationH264Encoder::EncoderDeviceLost(HRESULT failure) const {
  // A captured sample refused as its GPU goes down is the encoder's end, not
  // the capture's: the bitmap path replaces that encoder too, after the same
  // refusal of its memory sample.
  if (failure == DXGI_ERROR_DEVICE_REMOVED || failure == DXGI_ERROR_DEVICE_RESET || failure == DXGI_ERROR_DEVICE_HUNG) {
    return true;
  }
  return d3dDevice_ != nullptr && FAILED(d3dDevice_->GetDeviceRemovedReason());
}

HRESULT MediaFoundationH264Encoder::EncodePolledTexture(CaptureSource& source, ID3D11Texture2D* texture,
                                                        std::uint32_t contentWidth, std::uint32_t contentHeight,
                                                        std::vector<EncodedFrame>& encodedFrames) {
  // Desktop Duplication reports the size of the image it delivers as its
  // own, so only Windows Graphics Capture meets a frame of another size.
  const std::uint32_t expectedWidth = source.Width();
  const std::uint32_t expectedHeight = source.Height();
  if (contentWidth != expectedWidth || contentHeight != expectedHeight) {
    RecordFailure(L"Validate native capture frame size", MF_E_TRANSFORM_STREAM_CHANGE,
                  std::wstring(L"backend=") + source.Name() + L", actual=" + std::to_wstring(contentWidth) + L"x" +
                      std::to_wstring(contentHeight) + L", expected=" + std::to_wstring(expectedWidth) + L"x" +
                      std::to_wstring(expectedHeight));
    source.ReleaseFrame();
    const HRESULT rebuilt = InitializeNativeCapture();
    captureLastResult_ = MF_E_TRANSFORM_STREAM_CHANGE;
    if (SUCCEEDED(rebuilt)) return S_FALSE;
    DisableNativeCapture(MF_E_TRANSFORM_STREAM_CHANGE);
    return Fail(L"Handle capture size change", MF_E_TRANSFORM_STREAM_CHANGE);
  }
  if (contentWidth != gpuConverter_.InputWidth() || contentHeight != gpuConverter_.InputHeight()) {
    const HRESULT resized = ConfigureCaptureGpuConverter(contentWidth, contentHeight);
    if (FAILED(resized)) {
      source.ReleaseFrame();
      DisableNativeCapture(resized);
      // Like every other way capture stops: host bitmaps need the bitmap converter back.
      RestoreLegacyGpuConverterAfterCapture();
      return Fail(L"Resize captured frame color conversion", resized);
    }
  }

  // A frame lost to a failing encoder gives its time slot to the next one.
  const std::int64_t frameIndexBefore = frameIndex_;
  const LONGLONG sampleTime = frameIndex_ * FrameDuration();
  const bool redelivered = source.LastFrameRedelivered();
  // Noted before the input: a synchronous encoder hands the picture out within the call.
  if (redelivered) NoteRedeliveredInput(sampleTime);
  bool encoderFailure = false;
  HRESULT hr = EncodeTextureCurrentFrame(texture, encodedFrames, encoderFailure);
  source.ReleaseFrame();
  if (hr == S_OK) {
    // Capture works: a later failure is tried again after a second once more.
    captureRestartDelayMs_ = kFirstCaptureRestartDelayMs;
    return hr;
  }
  if (SUCCEEDED(hr)) return hr;
  // The slot may be given to the next picture, which is no repeat.
  if (redelivered) ForgetRedeliveredInput(sampleTime);
  if (hardwareEncoder_ && (encoderFailure || EncoderDeviceLost(hr))) {
    hr = RecoverFromHardwareFailure(hr);
    if (SUCCEEDED(hr)) {
      frameIndex_ = frameIndexBefore;
      return S_FALSE;
    }
  } else if (!encoderFailure && hr != E_OUTOFMEMORY && hr != MF_E_NOTACCEPTING) {
    // Conversion or sample preparation failed: capture cannot go on, bitmaps can.
    DisableNativeCapture(hr);
    RestoreLegacyGpuConverterAfterCapture();
  }
  return Fail(L"Encode captured H.264 frame", hr);
}

void MediaFoundationH264Encoder::NoteRedeliveredInput(LONGLONG sampleTime) {
  // A still desktop repeats once a second, and an encoder holds a picture or
  // two: a few entries are plenty; the oldest go first should outputs be lost.
  constexpr std::size_t kMostRememberedRepeats = 16;
  if (redeliveredInputTimes_.size() == kMostRememberedRepeats) redeliveredInputTimes_.pop_front();
  redeliveredInputTimes_.push_back(sampleTime);
}

void MediaFoundationH264Encoder::ForgetRedeliveredInput(LONGLONG sampleTime) { TakeRedeliveredOutput(sampleTime); }

bool MediaFoundationH264Encoder::TakeRedeliveredOutput(LONGLONG sampleTime) {
  for (auto entry = redeliveredInputTimes_.begin(); entry != redeliveredInputTimes_.end(); ++entry) {
    if (*entry != sampleTime) continue;
    redeliveredInputTimes_.erase(entry);
    return true;
  }
  return false;
}

}  // namespace QuenlorNative
