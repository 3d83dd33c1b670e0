// The one-line diagnostic state and the reset of the per-stream counters.
#include <sstream>

#include "engine/MediaFoundationH264Encoder.h"

namespace QuenlorNative {

void MediaFoundationH264Encoder::ResetEncodingDiagnostics() {
  // What the statistics take from the diagnostic counters outlives the stream.
  statistics_ = Statistics();
  for (std::uint64_t* counter :
       {&encodeCalls_, &processInputCalls_, &notAcceptingCount_, &processOutputCalls_, &needMoreInputCount_,
        &streamChangeCount_, &eventCount_, &needInputEventCount_, &haveOutputEventCount_, &outputFrames_, &outputBytes_,
        &gpuAttempts_, &gpuFrames_, &cpuFrames_, &gpuFallbacks_, &capturePolls_, &captureFrames_, &captureEmpty_,
        &droppedFrames_}) {
    *counter = 0;
  }
  lastInputResult_ = S_OK;
  lastOutputResult_ = S_OK;
  // gpuLast and captureLast belong to the transform: ReleaseTransform, which
  // comes before every new stream, sets them back.
}

StreamStatistics MediaFoundationH264Encoder::Statistics() const {
  StreamStatistics statistics = statistics_;
  statistics.gpuConversions += gpuFrames_;
  statistics.cpuConversions += cpuFrames_;
  statistics.capturePolls += capturePolls_;
  statistics.captureFrames += captureFrames_;
  statistics.captureEmpty += captureEmpty_;
  return statistics;
}

std::wstring MediaFoundationH264Encoder::DiagnosticState() const {
  constexpr HRESULT kNoDevice = S_FALSE;
  // The capture values come from the backend that runs; without one, from
  // Desktop Duplication at rest: an SDR monitor at 80 nits, no size.
  const CaptureSource& source =
      activeCapture_ != nullptr ? *activeCapture_ : static_cast<const CaptureSource&>(desktopDuplication_);
  const bool hdrSource = source.IsHdr();
  const bool toneMapping = source.IsHdrToneMapped();
  const float sdrWhiteNits = source.SdrWhiteNits();
  const float peakNits = source.PeakLuminance();
  const auto captureFormat = static_cast<std::uint32_t>(source.SourceFormat());
  const DesktopDuplicationCapture& duplication = desktopDuplication_;
  const wchar_t* duplicationApi = !duplication.IsActive()
                                      ? L"none"
                                      : (duplication.UsesDuplicateOutput1() ? L"DuplicateOutput1" : L"DuplicateOutput");
  const wchar_t* capture = activeCapture_ != nullptr ? activeCapture_->DiagnosticName() : L"legacy";
  const std::uint32_t captureWidth = source.Width();
  const std::uint32_t captureHeight = source.Height();
  const HRESULT deviceRemovedReason = d3dDevice_ != nullptr ? d3dDevice_->GetDeviceRemovedReason() : kNoDevice;
  const bool gpuConversion = gpuConversionEnabled_ && gpuConverter_.IsReady();
  auto hex = [](std::uint32_t value) {
    std::wostringstream text;
    text << std::uppercase << std::hex << value;
    return text.str();
  };
  std::wostringstream line;
  line << L"mode=" << (asyncTransform_ ? L"async" : L"sync") << L", adapter="
       << (adapter_.description.empty() ? L"none" : adapter_.description) << L", vendorId=0x" << hex(adapter_.vendorId)
       << L", deviceId=0x" << hex(adapter_.deviceId) << L", featureLevel=0x" << hex(adapter_.featureLevel)
       << L", deviceRemovedReason=0x" << hex(static_cast<std::uint32_t>(deviceRemovedReason)) << L", rateControl="
       << RateControlModeName(rateControlMode_) << L", averageBitrate=" << averageBitrate_ << L", peakBitrate="
       << peakBitrate_ << L", encodeCalls=" << encodeCalls_ << L", submitted=" << submittedFrames_ << L", outputs="
       << outputFrames_ << L", outputBytes=" << outputBytes_ << L", conversion=" << (gpuConversion ? L"gpu" : L"cpu")
       << L", gpuAttempts=" << gpuAttempts_ << L", gpuFrames=" << gpuFrames_ << L", cpuFrames=" << cpuFrames_
       << L", gpuFallbacks=" << gpuFallbacks_ << L", hdrSource=" << (hdrSource ? L"yes" : L"no") << L", hdrToneMap="
       << (toneMapping ? L"gpu" : L"off") << L", hdrCurve=" << (toneMapping ? L"bt2390" : L"none") << L", sdrWhiteNits="
       << sdrWhiteNits << L", hdrPeakNits=" << peakNits << L", captureFormat=" << captureFormat << L", duplicationApi="
       << duplicationApi << L", capture=" << capture << L", captureSize=" << captureWidth << L'x' << captureHeight
       << L", encodeSize=" << width_ << L'x' << height_ << L", capturePolls=" << capturePolls_ << L", captureFrames="
       << captureFrames_ << L", captureEmpty=" << captureEmpty_ << L", captureRestarts=" << captureRestarts_
       << L", processInput=" << processInputCalls_ << L", notAccepting=" << notAcceptingCount_ << L", processOutput="
       << processOutputCalls_ << L", needMoreInput=" << needMoreInputCount_ << L", streamChanges=" << streamChangeCount_
       << L", events=" << eventCount_ << L", needInputEvents=" << needInputEventCount_ << L", haveOutputEvents="
       << haveOutputEventCount_ << L", pendingInput=" << pendingInputRequests_ << L", pendingSurfaces="
       << inputSurfaces_.size() << L", noInputTicks=" << noInputTicks_ << L", droppedFrames=" << droppedFrames_
       << L", nativeFailureEvents=" << nativeFailureEvents_ << L", nativeFailureKinds=" << failures_.size()
       << L", gpuInit=0x" << hex(static_cast<std::uint32_t>(gpuInitResult_)) << L", gpuLast=0x"
       << hex(static_cast<std::uint32_t>(gpuLastResult_)) << L", captureInit=0x"
       << hex(static_cast<std::uint32_t>(captureStart_.capture)) << L", wgcInit=0x"
       << hex(static_cast<std::uint32_t>(captureStart_.graphicsCapture)) << L", duplicationInit=0x"
       << hex(static_cast<std::uint32_t>(captureStart_.duplication)) << L", captureLast=0x"
       << hex(static_cast<std::uint32_t>(captureLastResult_)) << L", rateControlLast=0x"
       << hex(static_cast<std::uint32_t>(rateControlResult_)) << L", lastInput=0x"
       << hex(static_cast<std::uint32_t>(lastInputResult_)) << L", lastOutput=0x"
       << hex(static_cast<std::uint32_t>(lastOutputResult_));
  return line.str();
}

}  // namespace QuenlorNative
