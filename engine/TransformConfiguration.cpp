// Turning a created transform into one that takes NV12 and streams H.264.
#include <utility>

#include "engine/MediaFoundationH264Encoder.h"
#include "engine/TransformCallArguments.h"
#include "platform/InterfaceIds.h"
#include "platform/Limits.h"

namespace QuenlorNative {
namespace {

constexpr std::uint32_t kProfiles[] = {eAVEncH264VProfile_Base, eAVEncH264VProfile_Main, eAVEncH264VProfile_High};
constexpr DWORD kRenegotiationScanLimit = 128;
constexpr UINT64 kSquarePixels = (UINT64{1} << 32) | 1;

const GUID* const kSdrColorAttributes[] = {&MF_MT_VIDEO_PRIMARIES, &MF_MT_TRANSFER_FUNCTION, &MF_MT_YUV_MATRIX,
                                           &MF_MT_VIDEO_NOMINAL_RANGE};
constexpr UINT32 kSdrColorValues[] = {MFVideoPrimaries_BT709, MFVideoTransFunc_sRGB, MFVideoTransferMatrix_BT709,
                                      MFNominalRange_16_235};

// One attribute of a media type being built, and the text of its failure.
struct TypeAttribute {
  enum class Kind { Guid, Uint32, Uint64, SdrColor } kind;
  const GUID* key;
  GUID guid;
  UINT64 value;
  const wchar_t* failure;
};

// Sets the attributes in order; the first failure stops and is returned with its text.
template <std::size_t N>
std::pair<HRESULT, const wchar_t*> SetTypeAttributes(IMFMediaType* type, const TypeAttribute (&attributes)[N]);

}  // namespace

HRESULT SetSdrColorInfo(IMFAttributes* attributes) {
  for (std::size_t index = 0; index < std::size(kSdrColorAttributes); ++index) {
    const HRESULT hr = attributes->SetUINT32(*kSdrColorAttributes[index], kSdrColorValues[index]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ClearSdrColorInfo(IMFAttributes* attributes) {
  for (const GUID* key : kSdrColorAttributes) {
    const HRESULT hr = attributes->DeleteItem(*key);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

namespace {

HRESULT SetTypeAttribute(IMFMediaType* type, const TypeAttribute& attribute) {
  switch (attribute.kind) {
    case TypeAttribute::Kind::Guid:
      return type->SetGUID(*attribute.key, attribute.guid);
    case TypeAttribute::Kind::Uint32:
      return type->SetUINT32(*attribute.key, static_cast<UINT32>(attribute.value));
    case TypeAttribute::Kind::Uint64:
      return type->SetUINT64(*attribute.key, attribute.value);
    case TypeAttribute::Kind::SdrColor:
      return SetSdrColorInfo(type);
  }
  return E_UNEXPECTED;
}

template <std::size_t N>
std::pair<HRESULT, const wchar_t*> SetTypeAttributes(IMFMediaType* type, const TypeAttribute (&attributes)[N]) {
  for (const TypeAttribute& attribute : attributes) {
    const HRESULT hr = SetTypeAttribute(type, attribute);
    if (FAILED(hr)) return {hr, attribute.failure};
  }
  return {S_OK, nullptr};
}

UINT64 Pack(std::uint32_t high, std::uint32_t low) { return (static_cast<UINT64>(high) << 32) | low; }

}  // namespace

HRESULT MediaFoundationH264Encoder::ConfigureTransform(IMFTransform* transform, bool hardwareAccelerated,
                                                       IDXGIAdapter1* adapter) {
  ComPtr<IMFAttributes> attributes;
  HRESULT hr = transform->GetAttributes(attributes.GetAddressOf());
  asyncTransform_ = false;
  if (FAILED(hr)) {
    if (hardwareAccelerated) return Fail(L"Get hardware H.264 encoder attributes", hr);
    RecordFailure(L"Get software H.264 encoder attributes", hr);
  } else {
    UINT32 async = 0;
    hr = attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async);
    if (FAILED(hr) && hr != MF_E_ATTRIBUTENOTFOUND) return Fail(L"Read MF_TRANSFORM_ASYNC attribute", hr);
    asyncTransform_ = SUCCEEDED(hr) && async != 0;
    if (asyncTransform_) {
      hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE);
      if (FAILED(hr)) return Fail(L"Unlock asynchronous H.264 encoder MFT", hr);
      hr = transform->QueryInterface(QUENLOR_IID_PPV_ARGS(eventGenerator_));
      if (FAILED(hr)) return Fail(L"Query asynchronous H.264 encoder event generator", hr);
    }
  }

  if (hardwareAccelerated && adapter != nullptr) ConfigureGpuConversion(transform, adapter);

  hr = QueryStreamIdentifiers(transform);
  if (FAILED(hr)) return Fail(L"Query H.264 encoder stream identifiers", hr);
  // The rate-control mode is chosen here: the output type's bit rate depends on it.
  ConfigureCodecProperties(transform);
  hr = ConfigureMediaTypes(transform);
  if (FAILED(hr)) return Fail(L"Configure H.264 encoder media types", hr);
  ConfigureCodecProperties(transform);

  hr = transform->GetInputStreamInfo(inputStreamId_, &inputStreamInfo_);
  if (FAILED(hr)) return Fail(L"Read H.264 encoder input stream information", hr);
  if (inputStreamInfo_.cbSize > kLargestBufferBytes)
    return Fail(L"Validate H.264 encoder input buffer size", MF_E_BUFFERTOOSMALL);
  hr = transform->GetOutputStreamInfo(outputStreamId_, &outputStreamInfo_);
  if (FAILED(hr)) return Fail(L"Read H.264 encoder output stream information", hr);
  if ((outputStreamInfo_.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) == 0 &&
      outputStreamInfo_.cbSize > kLargestBufferBytes) {
    return Fail(L"Validate H.264 encoder output buffer size", MF_E_BUFFERTOOSMALL);
  }
  hr = RefreshSequenceHeader();
  if (FAILED(hr)) RecordFailure(L"Read initial H.264 sequence header", hr);
  hr = BeginStreaming(transform);
  return FAILED(hr) ? Fail(L"Begin H.264 encoder streaming", hr) : hr;
}

HRESULT MediaFoundationH264Encoder::QueryStreamIdentifiers(IMFTransform* transform) {
  inputStreamId_ = 0;
  outputStreamId_ = 0;
  DWORD inputs = 0;
  DWORD outputs = 0;
  HRESULT hr = transform->GetStreamCount(&inputs, &outputs);
  if (FAILED(hr)) return Fail(L"Read H.264 encoder stream count", hr);
  if (inputs != 1 || outputs != 1) return Fail(L"Validate H.264 encoder stream count", MF_E_INVALIDSTREAMNUMBER);
  DWORD inputId = 0;
  DWORD outputId = 0;
  hr = transform->GetStreamIDs(Internal::kOneStream, &inputId, Internal::kOneStream, &outputId);
  if (hr == E_NOTIMPL) return S_OK;  // fixed stream numbers: 0 and 0
  if (FAILED(hr)) return Fail(L"Read H.264 encoder stream IDs", hr);
  inputStreamId_ = inputId;
  outputStreamId_ = outputId;
  return S_OK;
}

HRESULT MediaFoundationH264Encoder::ConfigureMediaTypes(IMFTransform* transform) {
  const HRESULT hr = ConfigureOutputType(transform);
  return FAILED(hr) ? hr : ConfigureInputType(transform);
}

HRESULT MediaFoundationH264Encoder::ConfigureOutputType(IMFTransform* transform) {
  HRESULT hr = E_UNEXPECTED;
  for (const std::uint32_t profile : kProfiles) {
    hr = SetOutputTypeForProfile(transform, profile);
    if (SUCCEEDED(hr)) {
      outputProfile_ = profile;
      return S_OK;
    }
    RecordFailure(L"Set H.264 encoder output profile", hr, L"profile=" + std::to_wstring(profile));
  }
  return hr;
}

HRESULT MediaFoundationH264Encoder::SetOutputTypeForProfile(IMFTransform* transform, std::uint32_t profile) {
  ComPtr<IMFMediaType> type;
  HRESULT hr = mediaFoundation_.createMediaType(type.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create H.264 output media type", hr);
  const UINT64 bitrate = rateControlMode_ == eAVEncCommonRateControlMode_CBR ? peakBitrate_ : averageBitrate_;
  using Kind = TypeAttribute::Kind;
  const TypeAttribute attributes[] = {
      {Kind::Guid, &MF_MT_MAJOR_TYPE, MFMediaType_Video, 0, L"Set MF_MT_MAJOR_TYPE on H.264 output type"},
      {Kind::Guid, &MF_MT_SUBTYPE, MFVideoFormat_H264, 0, L"Set MF_MT_SUBTYPE on H.264 output type"},
      {Kind::Uint32, &MF_MT_AVG_BITRATE, {}, bitrate, L"Set MF_MT_AVG_BITRATE on H.264 output type"},
      {Kind::Uint64, &MF_MT_FRAME_SIZE, {}, Pack(width_, height_), L"Set MF_MT_FRAME_SIZE on H.264 output type"},
      {Kind::Uint64,
       &MF_MT_FRAME_RATE,
       {},
       Pack(frameRateNumerator_, frameRateDenominator_),
       L"Set MF_MT_FRAME_RATE on H.264 output type"},
      {Kind::Uint64,
       &MF_MT_PIXEL_ASPECT_RATIO,
       {},
       kSquarePixels,
       L"Set MF_MT_PIXEL_ASPECT_RATIO on H.264 output type"},
      {Kind::Uint32,
       &MF_MT_INTERLACE_MODE,
       {},
       MFVideoInterlace_Progressive,
       L"Set MF_MT_INTERLACE_MODE on H.264 output type"},
      {Kind::Uint32, &MF_MT_MPEG2_PROFILE, {}, profile, L"Set MF_MT_MPEG2_PROFILE on H.264 output type"},
      {Kind::SdrColor, nullptr, {}, 0, L"Set SDR color information on H.264 output type"},
  };
  if (const auto [failed, failure] = SetTypeAttributes(type.Get(), attributes); FAILED(failed)) {
    return Fail(failure, failed);
  }
  hr = transform->SetOutputType(outputStreamId_, type.Get(), Internal::kSetTypeNow);
  if (SUCCEEDED(hr)) return S_OK;

  RecordFailure(L"Set H.264 output type with pixel aspect ratio", hr);
  const HRESULT removed = type->DeleteItem(MF_MT_PIXEL_ASPECT_RATIO);
  if (FAILED(removed)) RecordFailure(L"Remove MF_MT_PIXEL_ASPECT_RATIO for H.264 output retry", removed);
  hr = transform->SetOutputType(outputStreamId_, type.Get(), Internal::kSetTypeNow);
  if (SUCCEEDED(hr)) return S_OK;

  RecordFailure(L"Set H.264 output type with SDR color information", hr);
  const HRESULT cleared = ClearSdrColorInfo(type.Get());
  if (FAILED(cleared)) return cleared;
  hr = transform->SetOutputType(outputStreamId_, type.Get(), Internal::kSetTypeNow);
  return FAILED(hr) ? Fail(L"Set H.264 output type", hr) : hr;
}

HRESULT MediaFoundationH264Encoder::ConfigureInputType(IMFTransform* transform) {
  const std::uint64_t frameSize = static_cast<std::uint64_t>(width_) * height_ * 3 / 2;
  if (frameSize > 0xFFFFFFFFull) return Fail(L"Validate NV12 input sample size", E_INVALIDARG);
  ComPtr<IMFMediaType> type;
  HRESULT hr = mediaFoundation_.createMediaType(type.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create NV12 input media type", hr);
  using Kind = TypeAttribute::Kind;
  const TypeAttribute attributes[] = {
      {Kind::Guid, &MF_MT_MAJOR_TYPE, MFMediaType_Video, 0, L"Set MF_MT_MAJOR_TYPE on NV12 input type"},
      {Kind::Guid, &MF_MT_SUBTYPE, MFVideoFormat_NV12, 0, L"Set MF_MT_SUBTYPE on NV12 input type"},
      {Kind::Uint64, &MF_MT_FRAME_SIZE, {}, Pack(width_, height_), L"Set MF_MT_FRAME_SIZE on NV12 input type"},
      {Kind::Uint64,
       &MF_MT_FRAME_RATE,
       {},
       Pack(frameRateNumerator_, frameRateDenominator_),
       L"Set MF_MT_FRAME_RATE on NV12 input type"},
      {Kind::Uint64, &MF_MT_PIXEL_ASPECT_RATIO, {}, kSquarePixels, L"Set MF_MT_PIXEL_ASPECT_RATIO on NV12 input type"},
      {Kind::Uint32,
       &MF_MT_INTERLACE_MODE,
       {},
       MFVideoInterlace_Progressive,
       L"Set MF_MT_INTERLACE_MODE on NV12 input type"},
      {Kind::Uint32, &MF_MT_FIXED_SIZE_SAMPLES, {}, 1, L"Set MF_MT_FIXED_SIZE_SAMPLES on NV12 input type"},
      {Kind::Uint32, &MF_MT_ALL_SAMPLES_INDEPENDENT, {}, 1, L"Set MF_MT_ALL_SAMPLES_INDEPENDENT on NV12 input type"},
      {Kind::Uint32, &MF_MT_SAMPLE_SIZE, {}, frameSize, L"Set MF_MT_SAMPLE_SIZE on NV12 input type"},
      {Kind::SdrColor, nullptr, {}, 0, L"Set SDR color information on NV12 input type"},
  };
  if (const auto [failed, failure] = SetTypeAttributes(type.Get(), attributes); FAILED(failed)) {
    return Fail(failure, failed);
  }
  hr = transform->SetInputType(inputStreamId_, type.Get(), Internal::kSetTypeNow);
  if (SUCCEEDED(hr)) return S_OK;

  // Some encoders accept only the core attributes.
  RecordFailure(L"Set NV12 input type with optional metadata", hr);
  struct Removal {
    const GUID* key;
    const wchar_t* failure;
  };
  static const Removal kRemovals[] = {
      {&MF_MT_FIXED_SIZE_SAMPLES, L"Remove MF_MT_FIXED_SIZE_SAMPLES for NV12 retry"},
      {&MF_MT_ALL_SAMPLES_INDEPENDENT, L"Remove MF_MT_ALL_SAMPLES_INDEPENDENT for NV12 retry"},
      {&MF_MT_SAMPLE_SIZE, L"Remove MF_MT_SAMPLE_SIZE for NV12 retry"},
      {&MF_MT_PIXEL_ASPECT_RATIO, L"Remove MF_MT_PIXEL_ASPECT_RATIO for NV12 retry"},
  };
  for (const Removal& removal : kRemovals) {
    const HRESULT removed = type->DeleteItem(*removal.key);
    if (FAILED(removed)) RecordFailure(removal.failure, removed);
  }
  const HRESULT cleared = ClearSdrColorInfo(type.Get());
  if (FAILED(cleared)) RecordFailure(L"Remove SDR color information for NV12 retry", cleared);
  hr = transform->SetInputType(inputStreamId_, type.Get(), Internal::kSetTypeNow);
  return FAILED(hr) ? Fail(L"Set core NV12 input type", hr) : hr;
}

HRESULT MediaFoundationH264Encoder::BeginStreaming(IMFTransform* transform) {
  pendingInputRequests_ = 0;
  noInputTicks_ = 0;
  silenceStarted_ = false;
  submittedFrames_ = 0;
  keyFramePending_ = true;
  ResetEncodingDiagnostics();
  HRESULT hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, Internal::kNoMessageParameter);
  if (FAILED(hr)) return Fail(L"Notify H.264 encoder begin streaming", hr);
  hr = transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, Internal::kNoMessageParameter);
  return FAILED(hr) ? Fail(L"Notify H.264 encoder start of stream", hr) : hr;
}

HRESULT MediaFoundationH264Encoder::RenegotiateOutputType() {
  if (transform_ == nullptr)
    return Fail(L"Renegotiate H.264 output before encoder initialization", MF_E_NOT_INITIALIZED);
  bool typeSet = false;
  for (DWORD index = 0; index < kRenegotiationScanLimit && !typeSet; ++index) {
    const std::wstring context = L"availableTypeIndex=" + std::to_wstring(index);
    ComPtr<IMFMediaType> type;
    HRESULT hr = transform_->GetOutputAvailableType(outputStreamId_, index, type.GetAddressOf());
    if (hr == MF_E_NO_MORE_TYPES) break;
    if (FAILED(hr)) return Fail(L"Enumerate renegotiated H.264 output types", hr);
    GUID major{};
    hr = type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (FAILED(hr)) {
      RecordFailure(L"Read MF_MT_MAJOR_TYPE from renegotiated H.264 output type", hr, context);
      continue;
    }
    GUID subtype{};
    hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) {
      RecordFailure(L"Read MF_MT_SUBTYPE from renegotiated H.264 output type", hr, context);
      continue;
    }
    if (major != MFMediaType_Video || subtype != MFVideoFormat_H264) continue;
    UINT32 width = 0;
    UINT32 height = 0;
    hr = MFGetAttribute2UINT32asUINT64(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
    if (FAILED(hr) && hr != MF_E_ATTRIBUTENOTFOUND) {
      RecordFailure(L"Read MF_MT_FRAME_SIZE from renegotiated H.264 output type", hr, context);
      continue;
    }
    if (SUCCEEDED(hr) && (width != width_ || height != height_)) continue;
    UINT32 numerator = 0;
    UINT32 denominator = 0;
    hr = MFGetAttribute2UINT32asUINT64(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator);
    if (FAILED(hr) && hr != MF_E_ATTRIBUTENOTFOUND) {
      RecordFailure(L"Read MF_MT_FRAME_RATE from renegotiated H.264 output type", hr, context);
      continue;
    }
    if (SUCCEEDED(hr) && (denominator == 0 || static_cast<std::uint64_t>(numerator) * frameRateDenominator_ !=
                                                  static_cast<std::uint64_t>(denominator) * frameRateNumerator_)) {
      continue;
    }
    if (outputProfile_ != 0) {
      UINT32 profile = 0;
      hr = type->GetUINT32(MF_MT_MPEG2_PROFILE, &profile);
      if (FAILED(hr) && hr != MF_E_ATTRIBUTENOTFOUND) {
        RecordFailure(L"Read MF_MT_MPEG2_PROFILE from renegotiated H.264 output type", hr, context);
        continue;
      }
      if (SUCCEEDED(hr) && profile != outputProfile_) continue;
    }
    hr = SetSdrColorInfo(type.Get());
    if (FAILED(hr)) {
      RecordFailure(L"Set SDR color information on renegotiated H.264 output type", hr, context);
      continue;
    }
    hr = transform_->SetOutputType(outputStreamId_, type.Get(), Internal::kSetTypeNow);
    if (SUCCEEDED(hr)) {
      typeSet = true;
      break;
    }
    RecordFailure(L"Set renegotiated H.264 output type with SDR color information", hr, context);
    const HRESULT cleared = ClearSdrColorInfo(type.Get());
    if (FAILED(cleared)) return cleared;
    hr = transform_->SetOutputType(outputStreamId_, type.Get(), Internal::kSetTypeNow);
    if (SUCCEEDED(hr)) {
      typeSet = true;
      break;
    }
    RecordFailure(L"Set renegotiated H.264 output type", hr, context);
  }
  if (!typeSet) {
    const HRESULT rebuilt = outputProfile_ != 0 ? SetOutputTypeForProfile(transform_.Get(), outputProfile_)
                                                : ConfigureOutputType(transform_.Get());
    if (FAILED(rebuilt)) return Fail(L"Renegotiate H.264 output media type", rebuilt);
  }
  ConfigureCodecProperties(transform_.Get());
  HRESULT hr = transform_->GetOutputStreamInfo(outputStreamId_, &outputStreamInfo_);
  if (FAILED(hr)) return Fail(L"Read H.264 output stream information after renegotiation", hr);
  if ((outputStreamInfo_.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) == 0 &&
      outputStreamInfo_.cbSize > kLargestBufferBytes) {
    return Fail(L"Validate renegotiated H.264 output buffer size", MF_E_BUFFERTOOSMALL);
  }
  sequenceHeader_.clear();
  hr = RefreshSequenceHeader();
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace QuenlorNative
