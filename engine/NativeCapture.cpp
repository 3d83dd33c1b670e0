// Starting and stopping the engine's own capture of its monitor: which
// backend runs (Windows Graphics Capture first, Desktop Duplication when
// that cannot start), and the GPU converter sized for what it captures.
// Capture only runs where a captured texture can reach the hardware encoder
// through the GPU converter; anywhere else the host keeps supplying bitmaps.
#include <algorithm>

#include "engine/MediaFoundationH264Encoder.h"

namespace QuenlorNative {
namespace {

// Capture switched off by a failure is started again by a later poll: first
// a second later (kFirstCaptureRestartDelayMs: a lost session or a transient
// fault has passed by then), then after twice as long each time it fails, so
// that a monitor that cannot be captured costs one attempt in half a minute. Only polls try:
// a host that supplies bitmaps instead never pays for an attempt.
constexpr std::uint64_t kLongestCaptureRestartDelayMs = 32000;

}  // namespace

bool MediaFoundationH264Encoder::IsNativeCaptureActive() const { return activeCapture_ != nullptr; }

bool MediaFoundationH264Encoder::IsWindowsGraphicsCaptureActive() const {
  return activeCapture_ == &windowsGraphicsCapture_;
}

const wchar_t* MediaFoundationH264Encoder::CaptureBackendName() const {
  return activeCapture_ != nullptr ? activeCapture_->Name() : L"legacy capture";
}

void MediaFoundationH264Encoder::StopCapture() {
  activeCapture_ = nullptr;
  windowsGraphicsCapture_.Reset();
  desktopDuplication_.Reset();
}

HRESULT MediaFoundationH264Encoder::InitializeNativeCapture() {
  StopCapture();
  captureStart_ = {};
  captureLastResult_ = S_OK;
  captureRestartPending_ = false;
  if (captureMonitor_ == nullptr || !hardwareEncoder_) return S_FALSE;
  if (d3dDevice_ == nullptr) {
    // A device that a failure took may be had from selection later.
    if (deviceMissedByFailure_) ScheduleCaptureRestart();
    return S_FALSE;
  }
  if (!gpuConversionEnabled_) {
    // The converter failed, which may pass: a later poll makes it again.
    ScheduleCaptureRestart();
    return S_FALSE;
  }

  HRESULT hr = windowsGraphicsCapture_.Initialize(d3dDevice_.Get(), captureMonitor_);
  if (FAILED(hr)) {
    SetComponentError(L"Windows Graphics Capture initialization", windowsGraphicsCapture_.LastError().Operation(), hr);
  } else {
    hr = ConfigureCaptureGpuConverter(windowsGraphicsCapture_.Width(), windowsGraphicsCapture_.Height());
  }
  captureStart_.graphicsCapture = hr;
  if (SUCCEEDED(hr)) {
    activeCapture_ = &windowsGraphicsCapture_;
    captureStart_.capture = S_OK;
    return S_OK;
  }

  windowsGraphicsCapture_.Reset();
  captureStart_.capture = InitializeDesktopDuplicationCapture();
  if (SUCCEEDED(captureStart_.capture)) return S_OK;
  // Host bitmaps are converted at the encode size again.
  RestoreLegacyGpuConverter();
  ScheduleCaptureRestart();
  return captureStart_.capture;
}

HRESULT MediaFoundationH264Encoder::InitializeDesktopDuplicationCapture() {
  activeCapture_ = nullptr;
  desktopDuplication_.Reset();
  HRESULT hr = desktopDuplication_.Initialize(d3dDevice_.Get(), captureMonitor_);
  captureStart_.duplication = hr;
  if (FAILED(hr)) {
    SetComponentError(L"Desktop Duplication initialization", desktopDuplication_.LastError().Operation(), hr);
  } else {
    if (desktopDuplication_.LastError().Operation() != nullptr) {
      RecordFailure(desktopDuplication_.LastError().Operation(), desktopDuplication_.LastError().Result(),
                    L"component=Desktop Duplication initialization, later output succeeded");
    }
    hr = ConfigureCaptureGpuConverter(desktopDuplication_.Width(), desktopDuplication_.Height());
    captureStart_.duplication = hr;
  }
  if (FAILED(hr)) {
    desktopDuplication_.Reset();
  } else {
    activeCapture_ = &desktopDuplication_;
  }
  return hr;
}

HRESULT MediaFoundationH264Encoder::ConfigureCaptureGpuConverter(std::uint32_t captureWidth,
                                                                 std::uint32_t captureHeight) {
  gpuInitResult_ = gpuConverter_.Initialize(d3dDevice_.Get(), captureWidth, captureHeight, width_, height_,
                                            frameRateNumerator_, frameRateDenominator_, /*enableCpuInput=*/false);
  gpuConversionEnabled_ = SUCCEEDED(gpuInitResult_);
  const wchar_t* step = gpuConverter_.LastError().Operation();
  if (FAILED(gpuInitResult_) || step != nullptr) {
    RecordFailure(step != nullptr ? step : L"Configure capture D3D11 color converter",
                  FAILED(gpuInitResult_) ? gpuInitResult_ : gpuConverter_.LastError().Result(),
                  L"component=capture D3D11 color converter");
  }
  return gpuInitResult_;
}

void MediaFoundationH264Encoder::DisableNativeCapture(HRESULT failure) {
  captureLastResult_ = failure;
  StopCapture();
  ScheduleCaptureRestart();
}

void MediaFoundationH264Encoder::ForgetCaptureRestarts() {
  captureRestartPending_ = false;
  captureRestartDelayMs_ = kFirstCaptureRestartDelayMs;
  captureRestarts_ = 0;
}

void MediaFoundationH264Encoder::ScheduleCaptureRestart() {
  captureRestartPending_ = true;
  captureRestartDueMs_ = GetTickCount64() + captureRestartDelayMs_;
}

void MediaFoundationH264Encoder::RestartNativeCaptureWhenDue() {
  if (!captureRestartPending_ || GetTickCount64() < captureRestartDueMs_) return;
  ++captureRestarts_;
  // Longer until the next attempt, unless a captured frame gets through first.
  captureRestartDelayMs_ = std::min(captureRestartDelayMs_ * 2, kLongestCaptureRestartDelayMs);
  const HRESULT removed = d3dDevice_ != nullptr ? d3dDevice_->GetDeviceRemovedReason() : S_OK;
  if (hardwareEncoder_ && FAILED(removed)) {
    // Nothing starts on a lost device: the encoder and its device are made
    // again, and capture with them.
    RecoverFromHardwareFailure(removed);
  } else if (deviceMissedByFailure_) {
    // The encoder works, but captures nothing without a device: selection
    // runs again, and where the failure has passed it finds the encoder of
    // the monitor's GPU with its device. The host keeps reading what it read.
    const std::wstring lastError = lastError_;
    if (SUCCEEDED(SelectEncoderAgain())) lastError_ = lastError;
  } else {
    if (!gpuConversionEnabled_) RestoreLegacyGpuConverter();
    InitializeNativeCapture();
  }
}

void MediaFoundationH264Encoder::RestoreLegacyGpuConverterAfterCapture() {
  const HRESULT restored = RestoreLegacyGpuConverter();
  if (FAILED(restored)) {
    SetComponentError(L"Restore legacy GPU color conversion", gpuConverter_.LastError().Operation(), restored);
  }
}

}  // namespace QuenlorNative
