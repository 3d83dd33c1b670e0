// One frame in: BGRA to NV12, a timed input sample, key frames on schedule
// and on request, input requests of an asynchronous transform respected.
#include <cstring>
#include <new>

#include "convert/BgraToNv12.h"
#include "engine/CodecPropertyValues.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "engine/StreamBuffers.h"
#include "engine/TransformCallArguments.h"
#include "platform/InterfaceIds.h"
#include "platform/Limits.h"

namespace QuenlorNative {
namespace {

constexpr LONGLONG kTicksPerSecond = 10000000;  // media time is in 100 ns units

}  // namespace

LONGLONG MediaFoundationH264Encoder::FrameDuration() const {
  // Multiplies before dividing, in 64 bits, and drops the remainder: 30/1 gives 333333 ticks,
  // 30000/1001 gives 333666. The numerator must not be 0; SetInputSampleTiming checks that before
  // calling.
  return static_cast<LONGLONG>(frameRateDenominator_) * kTicksPerSecond / frameRateNumerator_;
}

HRESULT MediaFoundationH264Encoder::EncodeBgra(const std::uint8_t* source, std::int32_t sourceStride,
                                               std::vector<EncodedFrame>& encodedFrames) {
  const ComApartment apartment(*this);
  if (FAILED(apartment.Result())) return apartment.Result();
  if (transform_ == nullptr || source == nullptr) return Fail(L"Encode frame", MF_E_NOT_INITIALIZED);
  ++encodeCalls_;
  ++statistics_.calls;
  const std::int64_t frameIndexBefore = frameIndex_;
  bool encoderFailure = false;
  HRESULT hr = EncodeCurrentFrame(source, sourceStride, encodedFrames, encoderFailure);
  if (FAILED(hr) && hardwareEncoder_ && encoderFailure) {
    // The same bitmap goes to the next encoder, with the time stamp it would
    // have had, so the host's stream loses nothing but gains a key frame.
    hr = RecoverFromHardwareFailure(hr);
    if (SUCCEEDED(hr)) {
      frameIndex_ = frameIndexBefore;
      ++encodeCalls_;
      hr = EncodeCurrentFrame(source, sourceStride, encodedFrames, encoderFailure);
    }
  }
  return FAILED(hr) ? Fail(L"Encode H.264 frame", hr) : hr;
}

HRESULT MediaFoundationH264Encoder::EncodeCurrentFrame(const std::uint8_t* source, std::int32_t sourceStride,
                                                       std::vector<EncodedFrame>& encodedFrames, bool& encoderFailure) {
  static constexpr InputPathTexts kTexts{
      S_OK, L"Pump asynchronous H.264 events before input", L"Wait for asynchronous H.264 input request",
      L"Track H.264 encoder input surface", L"Pump asynchronous H.264 events after input"};
  encoderFailure = false;
  ReclaimReturnedSurfaces();
  bool dropped = false;
  HRESULT hr = OpenAsyncInputGate(kTexts, encodedFrames, dropped, encoderFailure);
  if (FAILED(hr) || dropped) return hr;

  ComPtr<IMFSample> sample;
  ComPtr<ID3D11Texture2D> texture;  // set for a GPU sample
  if (GpuConvertsBitmaps()) TryGpuInputSample(source, sourceStride, sample, texture);
  if (texture == nullptr) {
    hr = CreateCpuInputSample(source, sourceStride, L"Convert bitmap BGRA to CPU NV12", sample);
    if (FAILED(hr)) return hr;
  }
  bool accepted = false;
  hr = SubmitFrameSample(sample.Get(), texture.Get(), kTexts, encodedFrames, accepted);
  bool gpuSample = texture != nullptr;
  if (FAILED(hr) && !accepted && gpuSample) {
    // The transform refused the surface: this frame goes again from memory,
    // and the refused sample takes its surface back to the pool.
    sample.Reset();
    texture.Reset();
    ReclaimReturnedSurfaces();
    gpuSample = false;
    hr = ResubmitOnCpuAfterGpuRefusal(source, sourceStride, hr, encodedFrames, accepted);
  }
  if (accepted) {
    if (gpuSample) ++gpuFrames_;
    ++frameIndex_;
  }
  if (FAILED(hr)) {
    encoderFailure = hr != E_OUTOFMEMORY;
    return Fail(L"Submit H.264 encoder input sample", hr);
  }
  sample.Reset();  // the encoder's reference is the only one left
  return CollectSubmittedFrame(kTexts, encodedFrames, encoderFailure);
}

bool MediaFoundationH264Encoder::GpuConvertsBitmaps() const {
  // While native capture runs the converter takes captured textures only; a
  // bitmap (a host that passed a monitor to pick its adapter, or the bitmap
  // recovery encodes again) goes through the CPU and leaves GPU conversion
  // on for the next captured frame.
  return gpuConversionEnabled_ && gpuConverter_.AcceptsCpuInput();
}

HRESULT MediaFoundationH264Encoder::CreateCpuInputSample(const std::uint8_t* source, std::int32_t sourceStride,
                                                         const wchar_t* conversionFailure, ComPtr<IMFSample>& sample) {
  ++cpuFrames_;
  const HRESULT hr = ConvertBgraToNv12(source, sourceStride, width_, height_, nv12Buffer_);
  if (FAILED(hr)) return Fail(conversionFailure, hr);
  return CreateInputSample(nv12Buffer_, sample.ReleaseAndGetAddressOf());
}

HRESULT MediaFoundationH264Encoder::CreateInputSample(const std::vector<std::uint8_t>& nv12, IMFSample** sample) {
  if (sample == nullptr || nv12.empty()) return Fail(L"Validate CPU-backed NV12 sample", E_INVALIDARG);
  const std::uint64_t size = std::max<std::uint64_t>(nv12.size(), inputStreamInfo_.cbSize);
  if (size == 0 || size > kLargestBufferBytes)
    return Fail(L"Validate CPU-backed NV12 input buffer size", MF_E_BUFFERTOOSMALL);

  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = Internal::CreateStreamBuffer(mediaFoundation_, static_cast<DWORD>(size), inputStreamInfo_.cbAlignment,
                                            buffer.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create CPU-backed NV12 Media Foundation buffer", hr);
  BYTE* data = nullptr;
  DWORD maxLength = 0;
  hr = buffer->Lock(&data, &maxLength, nullptr);
  if (FAILED(hr)) return Fail(L"Lock CPU-backed NV12 Media Foundation buffer", hr);
  if (maxLength < size) {
    const HRESULT unlocked = buffer->Unlock();
    if (FAILED(unlocked)) RecordFailure(L"Unlock undersized CPU-backed NV12 buffer", unlocked);
    return Fail(L"Validate locked NV12 buffer capacity", E_UNEXPECTED);
  }
  std::memcpy(data, nv12.data(), nv12.size());
  hr = buffer->Unlock();
  if (FAILED(hr)) return Fail(L"Unlock CPU-backed NV12 Media Foundation buffer", hr);
  hr = buffer->SetCurrentLength(static_cast<DWORD>(nv12.size()));
  if (FAILED(hr)) return Fail(L"Set CPU-backed NV12 buffer length", hr);

  ComPtr<IMFSample> created;
  hr = mediaFoundation_.createSample(created.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create CPU-backed NV12 input sample object", hr);
  hr = created->AddBuffer(buffer.Get());
  if (FAILED(hr)) return Fail(L"Attach CPU-backed NV12 buffer to input sample", hr);
  hr = SetInputSampleTiming(created.Get());
  if (FAILED(hr)) return hr;
  *sample = created.Detach();
  return S_OK;
}

HRESULT MediaFoundationH264Encoder::SetInputSampleTiming(IMFSample* sample) {
  if (sample == nullptr || frameRateNumerator_ == 0)
    return Fail(L"Validate H.264 input sample timing state", E_INVALIDARG);
  const LONGLONG duration = FrameDuration();
  HRESULT hr = sample->SetSampleTime(frameIndex_ * duration);
  if (FAILED(hr)) return Fail(L"Set H.264 input sample timestamp", hr);
  hr = sample->SetSampleDuration(duration);
  if (FAILED(hr)) return Fail(L"Set H.264 input sample duration", hr);
  // The first sample after a drain says that the stream goes on after a gap,
  // as a drained transform expects; without it encoders still go on.
  if (discontinuityPending_) {
    hr = sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
    if (FAILED(hr)) RecordFailure(L"Mark first H.264 input sample after drain as discontinuous", hr);
  }
  return S_OK;
}

HRESULT MediaFoundationH264Encoder::SubmitInputSample(IMFSample* sample, std::vector<EncodedFrame>& encodedFrames,
                                                      bool& inputAccepted) {
  inputAccepted = false;
  if (keyFrameIntervalFrames_ != 0 && submittedFrames_ % keyFrameIntervalFrames_ == 0) keyFramePending_ = true;
  if (keyFramePending_) {
    ComPtr<ICodecAPI> codecApi;
    const HRESULT queried = transform_.As(&codecApi);
    if (FAILED(queried)) {
      RecordFailure(L"Query ICodecAPI for forced key frame", queried);
    } else {
      const HRESULT set = Internal::SetUnsignedCodecProperty(codecApi.Get(), CODECAPI_AVEncVideoForceKeyFrame, 1);
      if (FAILED(set)) RecordFailure(L"Set CODECAPI_AVEncVideoForceKeyFrame", set);
    }
  }

  ++processInputCalls_;
  HRESULT hr = transform_->ProcessInput(inputStreamId_, sample, Internal::kNoProcessInputFlags);
  lastInputResult_ = hr;
  if (hr == MF_E_NOTACCEPTING && !asyncTransform_) {
    // A synchronous encoder still holding output: collect it and offer the sample once more.
    ++notAcceptingCount_;
    hr = DrainSynchronousOutput(encodedFrames);
    if (SUCCEEDED(hr)) {
      ++processInputCalls_;
      hr = transform_->ProcessInput(inputStreamId_, sample, Internal::kNoProcessInputFlags);
      lastInputResult_ = hr;
    }
  }
  if (FAILED(hr)) return Fail(L"Process H.264 encoder input sample", hr);
  inputAccepted = true;
  discontinuityPending_ = false;
  if (asyncTransform_ && pendingInputRequests_ > 0) --pendingInputRequests_;
  keyFramePending_ = false;
  ++submittedFrames_;
  if (asyncTransform_) return S_OK;
  hr = DrainSynchronousOutput(encodedFrames);
  return FAILED(hr) ? Fail(L"Drain synchronous H.264 output after input", hr) : hr;
}

HRESULT MediaFoundationH264Encoder::TrackInputSurface(ID3D11Texture2D* texture) {
  if (texture == nullptr) return S_OK;  // a CPU sample lends no surface
  try {
    inputSurfaces_.emplace_back(texture);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Only raises a flag, which SubmitInputSample reads at the next sample. Several requests before
// then yield one key frame, and a dropped frame does not lose the request.
HRESULT MediaFoundationH264Encoder::ForceKeyFrame() {
  if (transform_ == nullptr) return Fail(L"Request key frame before encoder initialization", MF_E_NOT_INITIALIZED);
  keyFramePending_ = true;
  return S_OK;
}

}  // namespace QuenlorNative
