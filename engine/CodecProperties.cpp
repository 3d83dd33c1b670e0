// Low-latency codec properties and the rate-control fallback chain.
#include "engine/CodecPropertyValues.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "platform/InterfaceIds.h"
#include "platform/Limits.h"

namespace QuenlorNative {
namespace Internal {

HRESULT SetBooleanCodecProperty(ICodecAPI* codecApi, const GUID& property, bool value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_BOOL;
  variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return codecApi->SetValue(&property, &variant);
}

HRESULT SetUnsignedCodecProperty(ICodecAPI* codecApi, const GUID& property, std::uint32_t value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_UI4;
  variant.ulVal = value;
  return codecApi->SetValue(&property, &variant);
}

}  // namespace Internal

namespace {

constexpr std::uint32_t kVbrModesInTrialOrder[] = {eAVEncCommonRateControlMode_PeakConstrainedVBR,
                                                   eAVEncCommonRateControlMode_LowDelayVBR,
                                                   eAVEncCommonRateControlMode_UnconstrainedVBR};

}  // namespace

const wchar_t* MediaFoundationH264Encoder::RateControlModeName(std::uint32_t rateControlMode) {
  switch (rateControlMode) {
    case eAVEncCommonRateControlMode_CBR:
      return L"cbr-fallback";
    case eAVEncCommonRateControlMode_PeakConstrainedVBR:
      return L"peak-constrained-vbr";
    case eAVEncCommonRateControlMode_UnconstrainedVBR:
      return L"unconstrained-vbr";
    case eAVEncCommonRateControlMode_Quality:
      return L"quality-vbr";
    case eAVEncCommonRateControlMode_LowDelayVBR:
      return L"low-delay-vbr";
    default:
      return L"encoder-default";
  }
}

void MediaFoundationH264Encoder::ConfigureCodecProperties(IMFTransform* transform) {
  ComPtr<ICodecAPI> codecApi;
  HRESULT hr = transform->QueryInterface(QUENLOR_IID_PPV_ARGS(codecApi));
  if (FAILED(hr)) {
    RecordFailure(L"Query H.264 encoder ICodecAPI", hr);
    return;
  }
  auto tolerate = [this](HRESULT result, const wchar_t* failure) {
    if (FAILED(result)) RecordFailure(failure, result);
  };
  tolerate(Internal::SetBooleanCodecProperty(codecApi.Get(), CODECAPI_AVEncCommonRealTime, true),
           L"Set CODECAPI_AVEncCommonRealTime");
  tolerate(Internal::SetBooleanCodecProperty(codecApi.Get(), CODECAPI_AVLowLatencyMode, true),
           L"Set CODECAPI_AVLowLatencyMode");
  tolerate(ConfigureRateControl(codecApi.Get()), L"Configure H.264 rate control");
  tolerate(Internal::SetUnsignedCodecProperty(codecApi.Get(), CODECAPI_AVEncMPVDefaultBPictureCount, 0),
           L"Set CODECAPI_AVEncMPVDefaultBPictureCount");
  // Slice size counted in macroblocks, one frame's worth: one slice per frame.
  tolerate(Internal::SetUnsignedCodecProperty(codecApi.Get(), CODECAPI_AVEncSliceControlMode, 0),
           L"Set CODECAPI_AVEncSliceControlMode");
  const std::uint32_t macroblocks = ((height_ + 15) / 16) * ((width_ + 15) / 16);
  tolerate(Internal::SetUnsignedCodecProperty(codecApi.Get(), CODECAPI_AVEncSliceControlSize, macroblocks),
           L"Set CODECAPI_AVEncSliceControlSize");
  if (keyFrameIntervalFrames_ != 0) {
    tolerate(Internal::SetUnsignedCodecProperty(codecApi.Get(), CODECAPI_AVEncMPVGOPSize, keyFrameIntervalFrames_),
             L"Set CODECAPI_AVEncMPVGOPSize");
  }
}

HRESULT MediaFoundationH264Encoder::ConfigureRateControl(ICodecAPI* codecApi) {
  if (codecApi == nullptr) {
    rateControlResult_ = E_POINTER;
    RecordFailure(L"Validate H.264 rate-control ICodecAPI", E_POINTER);
    return E_POINTER;
  }
  if (rateControlMode_ != kNoRateControlMode) {
    const HRESULT hr =
        Internal::SetUnsignedCodecProperty(codecApi, CODECAPI_AVEncCommonRateControlMode, rateControlMode_);
    ApplyRateControlBitrates(codecApi, rateControlMode_);
    if (SUCCEEDED(hr)) {
      rateControlResult_ = S_OK;
    } else {
      RecordFailure(L"Reapply H.264 rate-control mode", hr);
    }
    return hr;
  }
  for (const std::uint32_t mode : kVbrModesInTrialOrder) {
    HRESULT hr = Internal::SetUnsignedCodecProperty(codecApi, CODECAPI_AVEncCommonRateControlMode, mode);
    if (FAILED(hr)) {
      RecordFailure(L"Set H.264 VBR rate-control mode", hr, std::wstring(L"mode=") + RateControlModeName(mode));
      continue;
    }
    if (mode == eAVEncCommonRateControlMode_PeakConstrainedVBR) {
      hr = Internal::SetUnsignedCodecProperty(codecApi, CODECAPI_AVEncCommonMaxBitRate, peakBitrate_);
      if (FAILED(hr)) {
        RecordFailure(L"Set peak-constrained VBR maximum bitrate", hr);
        continue;
      }
    }
    rateControlMode_ = mode;
    ApplyRateControlBitrates(codecApi, mode);
    rateControlResult_ = S_OK;
    return S_OK;
  }
  const HRESULT hr = Internal::SetUnsignedCodecProperty(codecApi, CODECAPI_AVEncCommonRateControlMode,
                                                        eAVEncCommonRateControlMode_CBR);
  if (FAILED(hr)) {
    RecordFailure(L"Set H.264 CBR fallback mode", hr);
    rateControlResult_ = hr;
    return hr;
  }
  rateControlMode_ = eAVEncCommonRateControlMode_CBR;
  ApplyRateControlBitrates(codecApi, rateControlMode_);
  rateControlResult_ = S_OK;
  return S_OK;
}

void MediaFoundationH264Encoder::ApplyRateControlBitrates(ICodecAPI* codecApi, std::uint32_t rateControlMode) {
  if (codecApi == nullptr) return;
  const std::uint32_t mean = rateControlMode == eAVEncCommonRateControlMode_CBR ? peakBitrate_ : averageBitrate_;
  HRESULT hr = Internal::SetUnsignedCodecProperty(codecApi, CODECAPI_AVEncCommonMeanBitRate, mean);
  if (FAILED(hr)) RecordFailure(L"Set CODECAPI_AVEncCommonMeanBitRate", hr);
  if (rateControlMode == eAVEncCommonRateControlMode_PeakConstrainedVBR ||
      rateControlMode == eAVEncCommonRateControlMode_LowDelayVBR) {
    hr = Internal::SetUnsignedCodecProperty(codecApi, CODECAPI_AVEncCommonMaxBitRate, peakBitrate_);
    if (FAILED(hr)) RecordFailure(L"Set CODECAPI_AVEncCommonMaxBitRate", hr);
  }
}

}  // namespace QuenlorNative
