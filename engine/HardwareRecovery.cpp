// A hardware encoder that fails while streaming is excluded until the next
// set-up and replaced, within the same call, by the next encoder that
// selection finds; the host sees a new key frame and can read why.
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
  if (!hardwareEncoderKey_.empty() &&
      std::find(failedHardwareEncoders_.begin(), failedHardwareEncoders_.end(), hardwareEncoderKey_) ==
          failedHardwareEncoders_.end()) {
    failedHardwareEncoders_.push_back(hardwareEncoderKey_);
  }

  ReleaseTransform();
  // One pass of each selection operation: the failed encoder is already excluded.
  HRESULT selected = TryHardwareEncoders();
  if (FAILED(selected)) selected = TrySoftwareEncoders();
  if (FAILED(selected)) return selected;

  keyFramePending_ = true;
  // The call that follows succeeds, but the host can still read why hardware was abandoned.
  lastError_ = hardwareFallbackReason_;
  return selected;
}

}  // namespace QuenlorNative
