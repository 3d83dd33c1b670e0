// A new bit rate for the running transform, through the same codec
// properties that configured it: the stream goes on without a key frame.
#include <utility>

#include "engine/CodecPropertyValues.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "platform/InterfaceIds.h"

namespace QuenlorNative {

HRESULT MediaFoundationH264Encoder::SetBitrate(std::uint32_t bitrate) {
  const ComApartment apartment(*this);
  if (FAILED(apartment.Result())) return apartment.Result();
  if (transform_ == nullptr) return Fail(L"Change bit rate before encoder initialization", MF_E_NOT_INITIALIZED);
  ComPtr<ICodecAPI> codecApi;
  HRESULT hr = transform_.As(&codecApi);
  if (FAILED(hr)) return Fail(L"Query ICodecAPI for bit-rate change", hr);

  const std::uint32_t oldPeak = peakBitrate_;
  const std::uint32_t oldAverage = averageBitrate_;
  AdoptBitrate(bitrate);
  // The properties each mode was configured with (ApplyRateControlBitrates).
  const bool constantRate = rateControlMode_ == eAVEncCommonRateControlMode_CBR;
  const bool hasPeak = rateControlMode_ == eAVEncCommonRateControlMode_PeakConstrainedVBR ||
                       rateControlMode_ == eAVEncCommonRateControlMode_LowDelayVBR;
  struct Step {
    const GUID* property;
    std::uint32_t oldValue;
    std::uint32_t newValue;
    const wchar_t* failure;
  };
  Step steps[] = {
      {&CODECAPI_AVEncCommonMeanBitRate, constantRate ? oldPeak : oldAverage,
       constantRate ? peakBitrate_ : averageBitrate_, L"Change H.264 mean bit rate while streaming"},
      {&CODECAPI_AVEncCommonMaxBitRate, oldPeak, peakBitrate_, L"Change H.264 peak bit rate while streaming"},
  };
  const std::size_t stepCount = hasPeak ? 2 : 1;
  // The mean never stands above the peak: a rising rate lifts the peak first.
  if (hasPeak && peakBitrate_ > oldPeak) std::swap(steps[0], steps[1]);
  for (std::size_t step = 0; step < stepCount; ++step) {
    hr = Internal::SetUnsignedCodecProperty(codecApi.Get(), *steps[step].property, steps[step].newValue);
    if (SUCCEEDED(hr)) continue;
    // Refused: what was already changed goes back, so the stream keeps its rates.
    for (std::size_t done = 0; done < step; ++done) {
      const HRESULT restored =
          Internal::SetUnsignedCodecProperty(codecApi.Get(), *steps[done].property, steps[done].oldValue);
      if (FAILED(restored)) RecordFailure(L"Restore H.264 bit rate after a refused change", restored);
    }
    peakBitrate_ = oldPeak;
    averageBitrate_ = oldAverage;
    return Fail(steps[step].failure, hr);
  }
  return S_OK;
}

}  // namespace QuenlorNative
