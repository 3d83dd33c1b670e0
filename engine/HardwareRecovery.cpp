// A hardware encoder that fails while streaming is excluded until the next
// set-up and replaced, within the same call, by the next encoder that
// selection finds; the host sees a new key frame and can read why. When
// native capture is given up, the bitmap converter is made again.
#include <algorithm>

#include "engine/MediaFoundationH264Encoder.h"

namespace QuenlorNative {

HRESULT MediaFoundationH264Encoder::RecoverFromHardwareFailure(HRESULT hardwareFailure) {
  // Taken before anything changes: the tear-down below clears both.
  const std::wstring failedEncoderName = encoderName_;
  const std::wstring stateBeforeFailure = DiagnosticState();

  SetError(L"Hardware H.264 encoder failed", hardwareFailure);
  hardwareFallbackReason_ = lastError_;
  if (!failedEncoderName.empty()) hardwareFallbackReason_ += L"; encoder=" + failedEncoderName;
  if (!stateBeforeFailure.empty()) hardwareFallbackReason_ += L"; state={" + stateBeforeFailure + L"}";
  // A GPU reset takes the device, not the encoder: the driver comes back and
  // the same encoder works on a new device. One whose device is reset before
  // it took a single frame is excluded, so a reset cannot repeat for ever.
  const bool deviceReset = d3dDevice_ != nullptr && d3dDevice_->GetDeviceRemovedReason() == DXGI_ERROR_DEVICE_RESET;
  const bool forgiven = deviceReset && submittedFrames_ > 0;
  // Its identity excludes its unrestricted twin too: the same dead device
  // under another key would only cost more dropped frames.
  if (!forgiven && !hardwareEncoderIdentity_.key.empty() &&
      std::none_of(failedHardwareEncoders_.begin(), failedHardwareEncoders_.end(),
                   [this](const Internal::HardwareEncoderIdentity& failed) {
                     return failed.key == hardwareEncoderIdentity_.key;
                   })) {
    failedHardwareEncoders_.push_back(hardwareEncoderIdentity_);
  }

  // The failed encoder is already excluded, unless only its device was reset.
  const HRESULT selected = SelectEncoderAgain();
  if (FAILED(selected)) return selected;
  ++statistics_.recoveries;
  // The call that follows succeeds, but the host can still read why hardware was abandoned.
  lastError_ = hardwareFallbackReason_;
  return selected;
}

HRESULT MediaFoundationH264Encoder::SelectEncoderAgain() {
  ReleaseTransform();
  HRESULT selected = TryHardwareEncoders();
  if (FAILED(selected)) selected = TrySoftwareEncoders();
  if (FAILED(selected)) return selected;
  keyFramePending_ = true;
  // Capture needs a hardware encoder: after a switch to software it stays off.
  InitializeNativeCapture();
  return selected;
}

HRESULT MediaFoundationH264Encoder::RestoreLegacyGpuConverter() {
  // Without a device there is nothing to convert on; host bitmaps take the
  // CPU path, and that is no failure of its own.
  if (d3dDevice_ == nullptr) {
    gpuConversionEnabled_ = false;
    gpuInitResult_ = MF_E_NOT_INITIALIZED;
    return gpuInitResult_;
  }
  gpuInitResult_ =
      gpuConverter_.Initialize(d3dDevice_.Get(), width_, height_, frameRateNumerator_, frameRateDenominator_);
  gpuConversionEnabled_ = SUCCEEDED(gpuInitResult_);
  if (!gpuConversionEnabled_) {
    SetComponentError(L"Legacy D3D11 color converter", gpuConverter_.LastError().Operation(), gpuInitResult_);
  } else if (gpuConverter_.LastError().Operation() != nullptr) {
    RecordFailure(gpuConverter_.LastError().Operation(), gpuConverter_.LastError().Result(),
                  L"component=legacy D3D11 color converter, fallback succeeded");
  }
  return gpuInitResult_;
}

}  // namespace QuenlorNative
