// Construction, set-up, tear-down of a transform and shut-down.
#include <cmath>

#include "capture/MonitorList.h"
#include "engine/GreatestCommonDivisor.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "engine/ScopedComInitializer.h"
#include "engine/TransformCallArguments.h"
#include "platform/InterfaceIds.h"
#include "platform/Limits.h"

namespace QuenlorNative {
namespace {

constexpr std::uint32_t kDefaultBitrate = 2000000;
constexpr double kMaximumFrameCount = 4294967295.0;

bool SettingsAreValid(std::uint32_t width, std::uint32_t height, float framesPerSecond, float keyFrameIntervalSeconds) {
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return false;
  if (static_cast<std::uint64_t>(width) * height > kLargestFramePixels) return false;
  if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0.0f) return false;
  if (static_cast<double>(framesPerSecond) * 1000.0 > kMaximumFrameCount) return false;
  if (!std::isfinite(keyFrameIntervalSeconds) || keyFrameIntervalSeconds < 0.0f) return false;
  return static_cast<double>(framesPerSecond) * static_cast<double>(keyFrameIntervalSeconds) <= kMaximumFrameCount;
}

}  // namespace

MediaFoundationH264Encoder::MediaFoundationH264Encoder() = default;

MediaFoundationH264Encoder::~MediaFoundationH264Encoder() { Shutdown(); }

HRESULT MediaFoundationH264Encoder::Initialize(std::uint32_t width, std::uint32_t height, std::uint32_t bitrate,
                                               float framesPerSecond, float keyFrameIntervalSeconds,
                                               HMONITOR captureMonitor) {
  lastError_.clear();
  hardwareFallbackReason_.clear();
  failures_.clear();
  adapter_ = {};
  nativeFailureEvents_ = 0;

  const ComApartment apartment(*this);
  if (FAILED(apartment.Result())) return apartment.Result();

  ReleaseTransform();
  encoderName_.clear();
  hardwareEncoderIdentity_ = {};
  failedHardwareEncoders_.clear();
  ForgetCaptureRestarts();
  captureMonitor_ = captureMonitor;

  if (!SettingsAreValid(width, height, framesPerSecond, keyFrameIntervalSeconds)) {
    return Fail(L"Validate encoder settings", E_INVALIDARG);
  }
  // A stale or made-up handle would only show later, as capture that never starts.
  if (captureMonitor != nullptr && !MonitorExists(captureMonitor)) {
    captureMonitor_ = nullptr;
    return Fail(L"Find the capture monitor given to Setup: the handle names no monitor", E_INVALIDARG);
  }

  width_ = width;
  height_ = height;
  AdoptBitrate(bitrate);
  const auto thousandths = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(std::llround(static_cast<double>(framesPerSecond) * 1000.0)));
  const std::uint32_t divisor = Internal::GreatestCommonDivisor(thousandths, 1000);
  frameRateNumerator_ = thousandths / divisor;
  frameRateDenominator_ = 1000 / divisor;
  keyFrameIntervalFrames_ =
      keyFrameIntervalSeconds == 0.0f
          ? 0
          : std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(static_cast<double>(framesPerSecond) *
                                                                               keyFrameIntervalSeconds)));
  frameIndex_ = 0;
  redeliveredInputTimes_.clear();
  ResetEncodingDiagnostics();
  statistics_ = {};
  submittedFrames_ = 0;
  keyFramePending_ = true;

  const HRESULT started = StartMediaFoundation();
  if (FAILED(started)) return started;

  if (SUCCEEDED(TryHardwareEncoders())) {
    // Capture is optional: the host can always supply bitmaps instead.
    InitializeNativeCapture();
    lastError_.clear();
    return S_OK;
  }

  hardwareFallbackReason_ = lastError_;
  const HRESULT software = TrySoftwareEncoders();
  if (FAILED(software)) {
    if (!hardwareFallbackReason_.empty()) lastError_ += L"; hardware attempts: " + hardwareFallbackReason_;
    return software;
  }
  // The call succeeds, but the host can still read why hardware was not used.
  lastError_ = hardwareFallbackReason_;
  return S_OK;
}

void MediaFoundationH264Encoder::AdoptBitrate(std::uint32_t bitrate) {
  peakBitrate_ = bitrate == 0 ? kDefaultBitrate : bitrate;
  averageBitrate_ = std::max<std::uint32_t>(1, peakBitrate_ / 2);
}

HRESULT MediaFoundationH264Encoder::StartMediaFoundation() {
  if (mediaFoundationStarted_) return S_OK;
  // Not imported: where the system has no Media Foundation (the N editions
  // of Windows), the library still loads and Setup says what is missing.
  HMODULE module = FindOrLoadMediaFoundation();
  if (module == nullptr) {
    const DWORD error = GetLastError();
    return Fail(L"Load mfplat.dll for Media Foundation", HRESULT_FROM_WIN32(error != 0 ? error : ERROR_MOD_NOT_FOUND));
  }
  mediaFoundation_ = ResolveMediaFoundationFunctions(module);
  if (!mediaFoundation_.IsComplete()) {
    return Fail(L"Resolve Media Foundation functions in mfplat.dll", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  }
  const HRESULT hr = mediaFoundation_.startup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) return Fail(L"MFStartup", hr);
  mediaFoundationStarted_ = true;
  return S_OK;
}

void MediaFoundationH264Encoder::ReleaseTransform() {
  StopCapture();
  if (transform_ != nullptr) {
    struct Message {
      MFT_MESSAGE_TYPE type;
      const wchar_t* failure;
    };
    static constexpr Message kTearDown[] = {
        {MFT_MESSAGE_NOTIFY_END_OF_STREAM, L"Notify H.264 encoder end of stream"},
        {MFT_MESSAGE_NOTIFY_END_STREAMING, L"Notify H.264 encoder end streaming"},
        {MFT_MESSAGE_COMMAND_FLUSH, L"Flush H.264 encoder during release"},
    };
    for (const Message& message : kTearDown) {
      const HRESULT hr = transform_->ProcessMessage(message.type, Internal::kNoMessageParameter);
      if (FAILED(hr)) RecordFailure(message.failure, hr);
    }
    if (dxgiDeviceManager_ != nullptr) {
      const HRESULT hr = transform_->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, Internal::kNoMessageParameter);
      if (FAILED(hr)) RecordFailure(L"Detach D3D11 device manager from H.264 encoder", hr);
    }
    if (activation_ != nullptr) {
      const HRESULT hr = activation_->ShutdownObject();
      if (FAILED(hr)) RecordFailure(L"Shut down H.264 encoder activation", hr);
    } else {
      ComPtr<IMFShutdown> shutdown;
      const HRESULT query = transform_.As(&shutdown);
      if (SUCCEEDED(query)) {
        const HRESULT hr = shutdown->Shutdown();
        if (FAILED(hr)) RecordFailure(L"Shut down H.264 encoder transform", hr);
      } else if (query != E_NOINTERFACE) {
        RecordFailure(L"Query IMFShutdown on H.264 encoder", query);
      }
    }
  }
  eventGenerator_.Reset();
  transform_.Reset();
  activation_.Reset();
  // Surfaces go back to the pool before the converter drops it, and the
  // device goes last: everything above holds resources of it.
  inputSurfaces_.clear();
  // Samples still out return to callbacks nobody reads: the next transform
  // gets its own, so no surface of this pool reaches the next one.
  surfaceReturns_.Reset();
  eventCallback_.Reset();
  drainComplete_ = false;
  discontinuityPending_ = false;
  silenceStarted_ = false;
  gpuConverter_.Reset();
  dxgiDeviceManager_.Reset();
  d3dDevice_.Reset();
  nv12Buffer_.clear();
  sequenceHeader_.clear();
  pendingInputRequests_ = 0;
  noInputTicks_ = 0;
  asyncTransform_ = false;
  hardwareEncoder_ = false;
  deviceMissedByFailure_ = false;
  gpuConversionEnabled_ = false;
  gpuInitResult_ = S_FALSE;
  captureStart_ = {};
  rateControlResult_ = S_FALSE;
  gpuLastResult_ = S_OK;
  captureLastResult_ = S_OK;
  rateControlMode_ = kNoRateControlMode;
  outputProfile_ = 0;
  adapter_ = {};
  hardwareEncoderIdentity_ = {};
  inputStreamInfo_ = MFT_INPUT_STREAM_INFO{};
  outputStreamInfo_ = MFT_OUTPUT_STREAM_INFO{};
}

void MediaFoundationH264Encoder::Shutdown() {
  Internal::ScopedComInitializer com;
  ReleaseTransform();
  captureMonitor_ = nullptr;
  if (mediaFoundationStarted_) {
    const HRESULT hr = mediaFoundation_.shutdown();
    if (FAILED(hr)) RecordFailure(L"Shut down Media Foundation", hr);
    mediaFoundationStarted_ = false;
  }
}

}  // namespace QuenlorNative
