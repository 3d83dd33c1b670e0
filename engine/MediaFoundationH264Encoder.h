// The encoding engine: one Media Foundation H.264 encoder transform, chosen
// hardware first, fed NV12 samples and drained of Annex B access units.
// Its work is split by concern over the files of this folder.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "capture/DesktopDuplicationCapture.h"
#include "engine/AsyncEventCallback.h"
#include "engine/SurfaceReturnCallback.h"
#include "capture/WindowsGraphicsCapture.h"
#include "convert/D3D11BgraToNv12.h"
#include "engine/ActivationArray.h"
#include "engine/EncodedFrame.h"
#include "engine/HardwareEncoderKey.h"
#include "engine/MediaFoundationFunctions.h"
#include "engine/ScopedComInitializer.h"
#include "engine/StreamStatistics.h"
#include "platform/ComPtr.h"
#include "platform/Limits.h"
#include "platform/Platform.h"

namespace QuenlorNative {

// The SDR colour description every media type carries: BT.709 primaries and
// matrix, the sRGB transfer function, limited range.
HRESULT SetSdrColorInfo(IMFAttributes* attributes);
HRESULT ClearSdrColorInfo(IMFAttributes* attributes);

class MediaFoundationH264Encoder {
 public:
  struct DiagnosticFailure {
    std::wstring message;
    std::uint64_t occurrences = 0;
  };

  MediaFoundationH264Encoder();
  ~MediaFoundationH264Encoder();
  MediaFoundationH264Encoder(const MediaFoundationH264Encoder&) = delete;
  MediaFoundationH264Encoder& operator=(const MediaFoundationH264Encoder&) = delete;

  // Lifecycle.
  HRESULT Initialize(std::uint32_t width, std::uint32_t height, std::uint32_t bitrate, float framesPerSecond,
                     float keyFrameIntervalSeconds, HMONITOR captureMonitor);
  void Shutdown();

  // Input.
  HRESULT EncodeBgra(const std::uint8_t* source, std::int32_t sourceStride, std::vector<EncodedFrame>& encodedFrames);
  HRESULT EncodeCapturedFrame(std::vector<EncodedFrame>& encodedFrames);
  HRESULT ForceKeyFrame();
  // Drains the transform: every picture it holds comes out, and the stream
  // goes on with the next frame.
  HRESULT Flush(std::vector<EncodedFrame>& encodedFrames);
  // The running transform's rates changed in place (no key frame, no
  // picture lost); a transform that refuses keeps its old rates.
  HRESULT SetBitrate(std::uint32_t bitrate);

  // State.
  bool IsHardwareAccelerated() const { return hardwareEncoder_; }
  bool IsNativeCaptureActive() const;
  bool IsWindowsGraphicsCaptureActive() const;
  const wchar_t* CaptureBackendName() const;
  const std::wstring& EncoderName() const { return encoderName_; }
  const std::wstring& LastError() const { return lastError_; }
  std::wstring DiagnosticState() const;
  std::wstring DiagnosticFailures() const;
  StreamStatistics Statistics() const;

  static std::wstring FormatFailure(const wchar_t* operation, HRESULT result, const std::wstring& context);
  static const wchar_t* RateControlModeName(std::uint32_t rateControlMode);

 private:
  // The COM apartment of one public call. Failing to enter it is the call's
  // failure, recorded as "CoInitializeEx".
  class ComApartment {
   public:
    explicit ComApartment(MediaFoundationH264Encoder& engine);
    HRESULT Result() const { return com_.Result(); }

   private:
    Internal::ScopedComInitializer com_;
  };

  // Lifecycle (EncoderLifecycle.cpp).
  // `bitrate` is the peak (0: the default) and the average half of it.
  void AdoptBitrate(std::uint32_t bitrate);
  HRESULT StartMediaFoundation();
  void ReleaseTransform();

  // Selection (EncoderSelection.cpp).
  using MFTEnum2Function = HRESULT(WINAPI*)(GUID, UINT32, const MFT_REGISTER_TYPE_INFO*, const MFT_REGISTER_TYPE_INFO*,
                                            IMFAttributes*, IMFActivate***, UINT32*);
  HRESULT TryHardwareEncoders();
  HRESULT TryHardwareEncodersForAdapter(IDXGIAdapter1* adapter, LUID adapterLuid);
  HRESULT TryHardwareEncodersWithoutAdapter();
  HRESULT TrySoftwareEncoders();
  HRESULT TryMicrosoftSoftwareEncoder();
  HRESULT TryEncoderActivations(IMFActivate* const* activations, std::uint32_t activationCount,
                                bool hardwareAccelerated, IDXGIAdapter1* adapter);
  // TryEncoderActivations over an enumeration result (MF_E_TOPO_CODEC_NOT_FOUND when empty).
  HRESULT TryActivationList(const Internal::ActivationArray& activations, bool hardwareAccelerated,
                            IDXGIAdapter1* adapter);
  HRESULT ConfigureActivation(IMFActivate* activation, bool hardwareAccelerated, IDXGIAdapter1* adapter);
  std::wstring GetActivationName(IMFActivate* activation);
  static MFTEnum2Function ResolveMFTEnum2();

  // Configuration (TransformConfiguration.cpp).
  HRESULT ConfigureTransform(IMFTransform* transform, bool hardwareAccelerated, IDXGIAdapter1* adapter);
  HRESULT QueryStreamIdentifiers(IMFTransform* transform);
  HRESULT ConfigureMediaTypes(IMFTransform* transform);
  HRESULT ConfigureOutputType(IMFTransform* transform);
  HRESULT SetOutputTypeForProfile(IMFTransform* transform, std::uint32_t profile);
  HRESULT ConfigureInputType(IMFTransform* transform);
  HRESULT BeginStreaming(IMFTransform* transform);

  // Device manager and GPU converter of a hardware transform (D3D11Manager.cpp).
  void ConfigureGpuConversion(IMFTransform* transform, IDXGIAdapter1* adapter);
  HRESULT ConfigureD3D11Manager(IMFTransform* transform, IDXGIAdapter1* adapter);
  HRESULT RenegotiateOutputType();

  // Codec properties (CodecProperties.cpp).
  void ConfigureCodecProperties(IMFTransform* transform);
  HRESULT ConfigureRateControl(ICodecAPI* codecApi);
  void ApplyRateControlBitrates(ICodecAPI* codecApi, std::uint32_t rateControlMode);

  // The texts of one input path's steps: bitmaps and captured textures
  // share the sequence and name their own steps.
  struct InputPathTexts {
    HRESULT droppedResult;  // what a frame dropped for want of an input request returns
    const wchar_t* pumpBeforeInput;
    const wchar_t* waitForInputRequest;
    const wchar_t* trackSurface;
    const wchar_t* pumpAfterInput;
  };

  // The asynchronous gate and the submission shared by both input paths (AsyncGate.cpp).
  // Waits a bounded time for an input request; `dropped` when none came.
  HRESULT OpenAsyncInputGate(const InputPathTexts& texts, std::vector<EncodedFrame>& encodedFrames, bool& dropped,
                             bool& encoderFailure);
  // Tracks the sample's surface (none for a CPU sample) and submits it.
  HRESULT SubmitFrameSample(IMFSample* sample, ID3D11Texture2D* texture, const InputPathTexts& texts,
                            std::vector<EncodedFrame>& encodedFrames, bool& accepted);
  // After an accepted frame: its access unit, when the encoder answers within a frame interval.
  HRESULT CollectSubmittedFrame(const InputPathTexts& texts, std::vector<EncodedFrame>& encodedFrames,
                                bool& encoderFailure);
  // Waits up to `milliseconds` for events, pumping each as it comes, until `done`.
  template <class Done>
  HRESULT WaitForAsyncEvents(std::vector<EncodedFrame>& encodedFrames, DWORD milliseconds, Done done);
  HRESULT NextAsyncEvent(ComPtr<IMFMediaEvent>& event);
  // Surfaces the encoder has let go of go back to the converter's pool.
  void ReclaimReturnedSurfaces();
  DWORD FrameIntervalMilliseconds() const;

  // Input path (InputPath.cpp).
  HRESULT EncodeCurrentFrame(const std::uint8_t* source, std::int32_t sourceStride,
                             std::vector<EncodedFrame>& encodedFrames, bool& encoderFailure);
  HRESULT CreateInputSample(const std::vector<std::uint8_t>& nv12, IMFSample** sample);
  HRESULT CreateCpuInputSample(const std::uint8_t* source, std::int32_t sourceStride, const wchar_t* conversionFailure,
                               ComPtr<IMFSample>& sample);
  // The GPU path takes bitmaps only while the converter is in its bitmap
  // configuration; a converter set up for captured textures is no GPU failure.
  bool GpuConvertsBitmaps() const;

  // GPU input (GpuInputPath.cpp).
  HRESULT TryGpuInputSample(const std::uint8_t* source, std::int32_t sourceStride, ComPtr<IMFSample>& sample,
                            ComPtr<ID3D11Texture2D>& texture);
  HRESULT CreateGpuInputSample(const std::uint8_t* source, std::int32_t sourceStride, IMFSample** sample,
                               ID3D11Texture2D** texture);
  HRESULT CreateGpuSampleFromNv12Texture(ID3D11Texture2D* convertedTexture, IMFSample** sample);
  // The steps after a conversion into one of the converter's surfaces, for
  // bitmaps and captured textures alike: a failed conversion is recorded, and
  // a surface that cannot be wrapped in a sample goes back to the pool.
  struct ConvertedSurfaceTexts {
    const wchar_t* convert;
    const wchar_t* wrap;
  };
  HRESULT WrapConvertedSurface(HRESULT conversion, ComPtr<ID3D11Texture2D>& converted,
                               const ConvertedSurfaceTexts& texts, IMFSample** sample, ID3D11Texture2D** texture);
  void SetSurfaceBufferLength(IMFMediaBuffer* buffer);
  HRESULT ResubmitOnCpuAfterGpuRefusal(const std::uint8_t* source, std::int32_t sourceStride, HRESULT refusal,
                                       std::vector<EncodedFrame>& encodedFrames, bool& accepted);
  HRESULT SetInputSampleTiming(IMFSample* sample);
  HRESULT SubmitInputSample(IMFSample* sample, std::vector<EncodedFrame>& encodedFrames, bool& inputAccepted);
  HRESULT TrackInputSurface(ID3D11Texture2D* texture);
  LONGLONG FrameDuration() const;

  // Captured-texture input (TextureInputPath.cpp).
  HRESULT EncodeTextureCurrentFrame(ID3D11Texture2D* sourceTexture, std::vector<EncodedFrame>& encodedFrames,
                                    bool& encoderFailure);
  HRESULT CreateGpuTextureInputSample(ID3D11Texture2D* sourceTexture, IMFSample** sample, ID3D11Texture2D** texture);

  // Native capture (NativeCapture.cpp, CapturedFrame.cpp).
  HRESULT InitializeNativeCapture();
  HRESULT InitializeDesktopDuplicationCapture();
  HRESULT ConfigureCaptureGpuConverter(std::uint32_t captureWidth, std::uint32_t captureHeight);
  void DisableNativeCapture(HRESULT failure);
  // Capture switched off by a failure is tried again by a later poll, with a
  // growing delay that a captured frame encoded resets.
  void ScheduleCaptureRestart();
  void RestartNativeCaptureWhenDue();
  void ForgetCaptureRestarts();
  static constexpr std::uint64_t kFirstCaptureRestartDelayMs = 1000;
  // The bitmap converter again after capture was switched off on a captured
  // frame; a failure is the host's to read.
  void RestoreLegacyGpuConverterAfterCapture();
  HRESULT DrainWithoutCapturedFrame(std::vector<EncodedFrame>& encodedFrames);
  // `source` is the backend that was polled.
  HRESULT HandleCapturePollFailure(CaptureSource& source, HRESULT pollFailure);
  HRESULT EncodePolledTexture(CaptureSource& source, ID3D11Texture2D* texture, std::uint32_t contentWidth,
                              std::uint32_t contentHeight, std::vector<EncodedFrame>& encodedFrames);
  // Both backends stopped, none active.
  void StopCapture();
  // Input times of re-delivered pictures, so that their access units say so
  // when the encoder hands them out (an asynchronous one a call later).
  void NoteRedeliveredInput(LONGLONG sampleTime);
  void ForgetRedeliveredInput(LONGLONG sampleTime);
  bool TakeRedeliveredOutput(LONGLONG sampleTime);
  // `failure` came with the loss of the encoder's device (its removal, reset or hang).
  bool EncoderDeviceLost(HRESULT failure) const;

  // Output path (OutputPath.cpp).
  HRESULT PumpAsyncEvents(std::vector<EncodedFrame>& encodedFrames);
  HRESULT DrainSynchronousOutput(std::vector<EncodedFrame>& encodedFrames);
  HRESULT ProcessOneOutput(std::vector<EncodedFrame>& encodedFrames);
  HRESULT CreateOutputSample(IMFSample** sample);
  HRESULT CollectOutputSample(IMFSample* sample, std::vector<EncodedFrame>& encodedFrames);
  HRESULT RefreshSequenceHeader();

  // Recovery (HardwareRecovery.cpp).
  HRESULT RecoverFromHardwareFailure(HRESULT hardwareFailure);
  // The transform replaced through one pass of each selection operation,
  // with a key frame first and capture started on the new one.
  HRESULT SelectEncoderAgain();
  // The bitmap GPU converter (encode size in and out, CPU input), for when
  // native capture stops; also stored in gpuInitResult_.
  HRESULT RestoreLegacyGpuConverter();

  // Errors and diagnostics (ErrorRecording.cpp, DiagnosticState.cpp).
  // A failure the call gives up on: recorded as the last error and in the
  // failure list; returns `result`, so the text sits beside the call it names.
  HRESULT Fail(const wchar_t* operation, HRESULT result);
  void SetError(const wchar_t* operation, HRESULT result);
  void SetComponentError(const wchar_t* component, const wchar_t* componentOperation, HRESULT result);
  void RecordFailure(const wchar_t* operation, HRESULT result, const std::wstring& context = {}) noexcept;
  void ResetEncodingDiagnostics();

  ComPtr<IMFTransform> transform_;
  ComPtr<IMFActivate> activation_;
  ComPtr<IMFMediaEventGenerator> eventGenerator_;
  ComPtr<IMFDXGIDeviceManager> dxgiDeviceManager_;
  ComPtr<ID3D11Device> d3dDevice_;
  D3D11BgraToNv12 gpuConverter_;
  WindowsGraphicsCapture windowsGraphicsCapture_;
  DesktopDuplicationCapture desktopDuplication_;
  // The backend that runs, one of the two above, or null.
  CaptureSource* activeCapture_ = nullptr;
  std::deque<ComPtr<ID3D11Texture2D>> inputSurfaces_;  // lent to the encoder in tracked samples
  ComPtr<SurfaceReturnCallback> surfaceReturns_;       // of the current transform
  ComPtr<AsyncEventCallback> eventCallback_;           // of the current transform
  std::deque<LONGLONG> redeliveredInputTimes_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t peakBitrate_ = 0;
  std::uint32_t averageBitrate_ = 0;
  std::uint32_t rateControlMode_ = kNoRateControlMode;
  std::uint32_t frameRateNumerator_ = 30;
  std::uint32_t frameRateDenominator_ = 1;
  std::uint32_t keyFrameIntervalFrames_ = 0;
  std::uint32_t outputProfile_ = 0;
  std::uint32_t inputStreamId_ = 0;
  std::uint32_t outputStreamId_ = 0;
  MFT_INPUT_STREAM_INFO inputStreamInfo_{};
  MFT_OUTPUT_STREAM_INFO outputStreamInfo_{};
  std::int64_t frameIndex_ = 0;
  std::uint64_t submittedFrames_ = 0;
  std::uint32_t pendingInputRequests_ = 0;
  std::uint32_t noInputTicks_ = 0;
  std::uint64_t droppedFrames_ = 0;  // frames dropped for want of an input request or a surface
  // Silence: the tick of the first frame dropped since the last event or
  // submission, and the event count then.
  bool silenceStarted_ = false;
  ULONGLONG silenceStartTick_ = 0;
  std::uint64_t eventsAtSilenceStart_ = 0;
  bool drainComplete_ = false;
  bool discontinuityPending_ = false;  // the first sample after a drain says so
  std::uint64_t encodeCalls_ = 0;
  std::uint64_t processInputCalls_ = 0;
  std::uint64_t notAcceptingCount_ = 0;
  std::uint64_t processOutputCalls_ = 0;
  std::uint64_t needMoreInputCount_ = 0;
  std::uint64_t streamChangeCount_ = 0;
  std::uint64_t eventCount_ = 0;
  std::uint64_t needInputEventCount_ = 0;
  std::uint64_t haveOutputEventCount_ = 0;
  std::uint64_t outputFrames_ = 0;
  std::uint64_t outputBytes_ = 0;
  std::uint64_t gpuAttempts_ = 0;
  std::uint64_t gpuFrames_ = 0;
  std::uint64_t cpuFrames_ = 0;
  std::uint64_t gpuFallbacks_ = 0;
  std::uint64_t capturePolls_ = 0;
  std::uint64_t captureFrames_ = 0;
  std::uint64_t captureEmpty_ = 0;
  std::uint64_t captureRestarts_ = 0;
  std::uint64_t captureRestartDueMs_ = 0;
  std::uint64_t captureRestartDelayMs_ = kFirstCaptureRestartDelayMs;
  bool captureRestartPending_ = false;
  HRESULT lastInputResult_ = S_OK;
  HRESULT lastOutputResult_ = S_OK;
  HRESULT gpuInitResult_ = S_FALSE;
  HRESULT gpuLastResult_ = S_OK;
  HRESULT captureLastResult_ = S_OK;
  // How the start of capture went, for each backend and overall: S_OK,
  // S_FALSE (not tried) or the failure; since the last start.
  struct CaptureStartResults {
    HRESULT capture = S_FALSE;
    HRESULT graphicsCapture = S_FALSE;
    HRESULT duplication = S_FALSE;
  };
  CaptureStartResults captureStart_;
  HRESULT rateControlResult_ = S_FALSE;
  HMONITOR captureMonitor_ = nullptr;
  bool mediaFoundationStarted_ = false;
  // Found in mfplat.dll when Media Foundation starts.
  MediaFoundationFunctions mediaFoundation_;
  bool asyncTransform_ = false;
  bool hardwareEncoder_ = false;
  // The hardware encoder has no device only because a step that would have
  // given it one failed (the device, or the adapter-bound search before the
  // encoder found without an adapter): a capture restart selects again.
  bool deviceMissedByFailure_ = false;
  bool gpuConversionEnabled_ = false;
  bool keyFramePending_ = true;
  std::vector<std::uint8_t> nv12Buffer_;
  std::vector<std::uint8_t> sequenceHeader_;
  std::wstring encoderName_;
  // The adapter of the current encoder, as the diagnostic line names it.
  struct AdapterIdentity {
    std::wstring description;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t featureLevel = 0;
  };
  AdapterIdentity adapter_;
  Internal::HardwareEncoderIdentity hardwareEncoderIdentity_;
  std::vector<Internal::HardwareEncoderIdentity> failedHardwareEncoders_;
  std::wstring lastError_;
  std::wstring hardwareFallbackReason_;
  std::vector<DiagnosticFailure> failures_;
  // Since Setup, with the per-stream counters of earlier streams carried in.
  StreamStatistics statistics_;
  std::uint64_t nativeFailureEvents_ = 0;
};

}  // namespace QuenlorNative
