// What both input paths share with an asynchronous transform: waiting a
// bounded time for an input request, submitting a tracked sample, and
// waiting a bounded time for its access unit, so that an encoder that
// answers within a frame interval hands each frame back in its own call.
// Hardware encoders work beside the host (ProcessInput returns at once, the
// events come from the driver's thread when the work is done), so events
// are waited for with BeginGetEvent and a Win32 event, never without a bound.
#include <algorithm>

#include "engine/MediaFoundationH264Encoder.h"
#include "engine/TransformCallArguments.h"

namespace QuenlorNative {
namespace {

// Waiting for an input request: up to two frame intervals, never above
// 100 ms; for the access unit of a submitted frame: one interval, at most
// 50 ms. Together they stay within the host's frame budget at any rate.
constexpr DWORD kLongestInputWaitMs = 100;
constexpr DWORD kLongestOutputWaitMs = 50;
// A hardware encoder that raises no event at all for this long while the
// host waits for input is dead. Measured on the platform's tick count, so a
// busy encoder (which raises events as it finishes) is never called silent.
constexpr ULONGLONG kSilenceBeforeRecoveryMs = 2000;

}  // namespace

DWORD MediaFoundationH264Encoder::FrameIntervalMilliseconds() const {
  const std::uint64_t interval = 1000ull * frameRateDenominator_ / std::max<std::uint32_t>(frameRateNumerator_, 1);
  return static_cast<DWORD>(std::clamp<std::uint64_t>(interval, 1, kLongestInputWaitMs));
}

HRESULT MediaFoundationH264Encoder::NextAsyncEvent(ComPtr<IMFMediaEvent>& event) {
  if (eventCallback_ != nullptr) {
    bool requestOut = false;
    const HRESULT taken = eventCallback_->TakeEvent(event, requestOut);
    if (taken != MF_E_NO_EVENTS_AVAILABLE) {
      return FAILED(taken) ? Fail(L"Complete asynchronous H.264 encoder event request", taken) : taken;
    }
    // With a request out, the queue is empty: its next event goes to the request.
    if (requestOut) return MF_E_NO_EVENTS_AVAILABLE;
  }
  const HRESULT hr = eventGenerator_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf());
  if (FAILED(hr) && hr != MF_E_NO_EVENTS_AVAILABLE) return Fail(L"Get asynchronous H.264 encoder event", hr);
  return hr;
}

template <class Done>
HRESULT MediaFoundationH264Encoder::WaitForAsyncEvents(std::vector<EncodedFrame>& encodedFrames, DWORD milliseconds,
                                                       Done done) {
  if (eventCallback_ == nullptr) {
    HRESULT created = S_OK;
    eventCallback_ = AsyncEventCallback::Create(created);
    if (eventCallback_ == nullptr) {
      // Without a way to wait the engine polls, as it would for a synchronous wait.
      RecordFailure(L"Create asynchronous H.264 event wait handle", created);
      return S_OK;
    }
  }
  // The budget is kept on the platform's tick count, as the silence is: the
  // timed waits follow that clock, so what an unrelated event leaves of the
  // budget for the next wait is measured by it too.
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (;;) {
    HRESULT hr = eventCallback_->Request(eventGenerator_.Get());
    if (FAILED(hr)) return Fail(L"Request asynchronous H.264 encoder event", hr);
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline || !eventCallback_->Wait(static_cast<DWORD>(deadline - now))) return S_OK;
    hr = PumpAsyncEvents(encodedFrames);
    if (FAILED(hr) || done()) return hr;
  }
}

HRESULT MediaFoundationH264Encoder::OpenAsyncInputGate(const InputPathTexts& texts,
                                                       std::vector<EncodedFrame>& encodedFrames, bool& dropped,
                                                       bool& encoderFailure) {
  dropped = false;
  if (!asyncTransform_) return S_OK;
  HRESULT hr = PumpAsyncEvents(encodedFrames);
  if (SUCCEEDED(hr) && pendingInputRequests_ == 0) {
    hr = WaitForAsyncEvents(encodedFrames, std::min(2 * FrameIntervalMilliseconds(), kLongestInputWaitMs),
                            [this] { return pendingInputRequests_ > 0; });
  }
  if (FAILED(hr)) {
    encoderFailure = hr != E_OUTOFMEMORY;
    return Fail(texts.pumpBeforeInput, hr);
  }
  if (pendingInputRequests_ > 0) {
    noInputTicks_ = 0;
    return S_OK;
  }
  // No request: the frame is dropped, but the time line keeps pace with the caller.
  dropped = true;
  ++noInputTicks_;
  ++droppedFrames_;
  ++statistics_.droppedFrames;
  ++frameIndex_;
  const ULONGLONG now = GetTickCount64();
  if (!silenceStarted_ || eventCount_ != eventsAtSilenceStart_) {
    silenceStarted_ = true;
    silenceStartTick_ = now;
    eventsAtSilenceStart_ = eventCount_;
  } else if (hardwareEncoder_ && now - silenceStartTick_ >= kSilenceBeforeRecoveryMs) {
    encoderFailure = true;
    return Fail(texts.waitForInputRequest, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  }
  return texts.droppedResult;
}

HRESULT MediaFoundationH264Encoder::SubmitFrameSample(IMFSample* sample, ID3D11Texture2D* texture,
                                                      const InputPathTexts& texts,
                                                      std::vector<EncodedFrame>& encodedFrames, bool& accepted) {
  accepted = false;
  // A GPU sample's surface comes back when the sample is let go of, taken
  // or refused; the queue only says which are out.
  HRESULT hr = TrackInputSurface(texture);
  if (FAILED(hr)) return Fail(texts.trackSurface, hr);
  hr = SubmitInputSample(sample, encodedFrames, accepted);
  if (accepted) silenceStarted_ = false;  // the encoder took a picture: silence counts from here
  return hr;
}

HRESULT MediaFoundationH264Encoder::CollectSubmittedFrame(const InputPathTexts& texts,
                                                          std::vector<EncodedFrame>& encodedFrames,
                                                          bool& encoderFailure) {
  if (!asyncTransform_) return S_OK;
  HRESULT hr = PumpAsyncEvents(encodedFrames);
  // A picture without its output yet: wait until it comes, or until the
  // encoder asks for more without it (it keeps pictures back, or dropped
  // one). A driver raises a picture's output before the request its end
  // makes room for, so the request closes what that moment had to say.
  if (SUCCEEDED(hr) && outputFrames_ < submittedFrames_) {
    const std::uint64_t requestsBefore = needInputEventCount_;
    hr = WaitForAsyncEvents(encodedFrames, std::min(FrameIntervalMilliseconds(), kLongestOutputWaitMs), [&] {
      return outputFrames_ >= submittedFrames_ || needInputEventCount_ != requestsBefore;
    });
  }
  if (FAILED(hr)) {
    encoderFailure = hr != E_OUTOFMEMORY;
    return Fail(texts.pumpAfterInput, hr);
  }
  // An encoder that answered has read the picture: its surface is back.
  ReclaimReturnedSurfaces();
  return S_OK;
}

void MediaFoundationH264Encoder::ReclaimReturnedSurfaces() {
  if (surfaceReturns_ == nullptr) return;
  for (const ComPtr<ID3D11Texture2D>& surface : surfaceReturns_->TakeReturned()) {
    const auto lent = std::find(inputSurfaces_.begin(), inputSurfaces_.end(), surface);
    if (lent != inputSurfaces_.end()) inputSurfaces_.erase(lent);
    gpuConverter_.ReleaseSurface(surface.Get());
  }
}

HRESULT MediaFoundationH264Encoder::Flush(std::vector<EncodedFrame>& encodedFrames) {
  const ComApartment apartment(*this);
  if (FAILED(apartment.Result())) return apartment.Result();
  if (transform_ == nullptr) return Fail(L"Flush H.264 encoder", MF_E_NOT_INITIALIZED);
  ReclaimReturnedSurfaces();
  HRESULT hr = PumpAsyncEvents(encodedFrames);
  if (FAILED(hr)) return Fail(L"Pump asynchronous H.264 events before drain", hr);
  hr = transform_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, inputStreamId_);
  if (FAILED(hr)) return Fail(L"Drain H.264 encoder", hr);
  discontinuityPending_ = true;
  if (!asyncTransform_) {
    hr = DrainSynchronousOutput(encodedFrames);
    return FAILED(hr) ? Fail(L"Collect drained H.264 output", hr) : hr;
  }
  // The encoder hands out what it holds, says the drain is complete and asks
  // for input again only once the stream starts again.
  pendingInputRequests_ = 0;
  drainComplete_ = false;
  constexpr DWORD kLongestDrainMs = 1000;
  hr = WaitForAsyncEvents(encodedFrames, kLongestDrainMs, [this] { return drainComplete_; });
  if (FAILED(hr)) return Fail(L"Collect drained H.264 output", hr);
  if (!drainComplete_) return Fail(L"Wait for H.264 encoder drain", HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  // A request the encoder raised just before the drain is read only during
  // it, and lapsed with it: counted, it would offer the restarted stream a
  // picture the encoder never asked for.
  pendingInputRequests_ = 0;
  hr = transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, Internal::kNoMessageParameter);
  if (FAILED(hr)) return Fail(L"Restart H.264 encoder stream after drain", hr);
  silenceStarted_ = false;
  return S_OK;
}

}  // namespace QuenlorNative
