// Output out: samples become canonical Annex B frames with SDR colour in
// every SPS and SPS and PPS in front of every key frame.
#include <new>

#include "bitstream/AnnexB.h"
#include "bitstream/SpsColorInfo.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "engine/OutputDataBuffer.h"
#include "engine/StreamBuffers.h"
#include "engine/TransformCallArguments.h"
#include "platform/Limits.h"

namespace QuenlorNative {
namespace {

constexpr UINT32 kLargestSequenceHeader = 1048576;  // 1 MiB
constexpr int kEventsPerPump = 128;
constexpr std::uint32_t kMostPendingInputRequests = 128;
constexpr int kOutputPassesPerCall = 128;
constexpr int kOutputsPerDrain = 128;

}  // namespace

HRESULT MediaFoundationH264Encoder::PumpAsyncEvents(std::vector<EncodedFrame>& encodedFrames) {
  if (!asyncTransform_ || eventGenerator_ == nullptr) return S_OK;
  for (int handled = 0; handled < kEventsPerPump; ++handled) {
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = NextAsyncEvent(event);
    if (hr == MF_E_NO_EVENTS_AVAILABLE) return S_OK;
    if (FAILED(hr)) return hr;
    ++eventCount_;
    HRESULT status = S_OK;
    hr = event->GetStatus(&status);
    if (FAILED(hr)) return Fail(L"Read asynchronous H.264 event status", hr);
    if (FAILED(status)) return Fail(L"Asynchronous H.264 encoder event", status);
    MediaEventType type = MEUnknown;
    hr = event->GetType(&type);
    if (FAILED(hr)) return Fail(L"Read asynchronous H.264 event type", hr);
    if (type == METransformNeedInput) {
      ++needInputEventCount_;
      if (pendingInputRequests_ < kMostPendingInputRequests) ++pendingInputRequests_;
    } else if (type == METransformHaveOutput) {
      ++haveOutputEventCount_;
      hr = ProcessOneOutput(encodedFrames);
      if (FAILED(hr) && hr != MF_E_TRANSFORM_NEED_MORE_INPUT) return Fail(L"Process asynchronous H.264 output", hr);
    } else if (type == METransformDrainComplete) {
      drainComplete_ = true;
    }
  }
  return S_OK;
}

HRESULT MediaFoundationH264Encoder::DrainSynchronousOutput(std::vector<EncodedFrame>& encodedFrames) {
  for (int output = 0; output < kOutputsPerDrain; ++output) {
    const HRESULT hr = ProcessOneOutput(encodedFrames);
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT || hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return Fail(L"Drain synchronous H.264 output", hr);
  }
  return Fail(L"Drain synchronous H.264 output iteration limit", HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

HRESULT MediaFoundationH264Encoder::ProcessOneOutput(std::vector<EncodedFrame>& encodedFrames) {
  for (int pass = 0; pass < kOutputPassesPerCall; ++pass) {
    ComPtr<IMFSample> supplied;
    if ((outputStreamInfo_.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) == 0) {
      const HRESULT created = CreateOutputSample(supplied.GetAddressOf());
      if (FAILED(created)) return Fail(L"Create caller-allocated H.264 output sample", created);
    }
    Internal::OutputDataBuffer buffer(outputStreamId_, supplied.Get());
    DWORD status = 0;
    ++processOutputCalls_;
    HRESULT hr =
        transform_->ProcessOutput(Internal::kNoProcessOutputFlags, Internal::kOneOutputBuffer, buffer.Get(), &status);
    lastOutputResult_ = hr;
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) ++needMoreInputCount_;

    if (hr == MF_E_TRANSFORM_STREAM_CHANGE || buffer.Status() == MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE) {
      buffer.Release();  // nothing in it is of the new format
      ++streamChangeCount_;
      HRESULT renegotiated = S_OK;
      if ((status & MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS) != 0)
        renegotiated = QueryStreamIdentifiers(transform_.Get());
      if (SUCCEEDED(renegotiated)) renegotiated = RenegotiateOutputType();
      if (FAILED(renegotiated)) return Fail(L"Renegotiate H.264 output after stream change", renegotiated);
      if (asyncTransform_) return S_OK;
      continue;
    }

    const bool producerSucceeded = SUCCEEDED(hr);
    if (producerSucceeded && buffer.Sample() != nullptr) {
      hr = CollectOutputSample(buffer.Sample(), encodedFrames);
      // The encoder made this access unit and the host will never see it, so
      // every later picture that refers to it would decode wrongly until the
      // next key frame (with no interval: never). Start over with the next input.
      if (FAILED(hr)) keyFramePending_ = true;
    }
    if (hr == S_FALSE) return S_FALSE;
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return hr;
    if (FAILED(hr)) {
      return Fail(producerSucceeded ? L"Collect H.264 encoder output sample" : L"Process H.264 encoder output", hr);
    }
    if (asyncTransform_ || (buffer.Status() & MFT_OUTPUT_DATA_BUFFER_INCOMPLETE) == 0) return hr;
  }
  return Fail(L"Process H.264 output buffer iteration limit", HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
}

HRESULT MediaFoundationH264Encoder::CreateOutputSample(IMFSample** sample) {
  if (sample == nullptr) return Fail(L"Validate H.264 output sample pointer", E_POINTER);
  const std::uint32_t size = Internal::CalculateOutputBufferSize(width_, height_, outputStreamInfo_.cbSize);
  if (size == 0 || size > kLargestBufferBytes) return Fail(L"Validate H.264 output buffer size", MF_E_BUFFERTOOSMALL);
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr =
      Internal::CreateStreamBuffer(mediaFoundation_, size, outputStreamInfo_.cbAlignment, buffer.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create H.264 output Media Foundation buffer", hr);
  ComPtr<IMFSample> created;
  hr = mediaFoundation_.createSample(created.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create H.264 output sample object", hr);
  hr = created->AddBuffer(buffer.Get());
  if (FAILED(hr)) return Fail(L"Attach Media Foundation buffer to H.264 output sample", hr);
  *sample = created.Detach();
  return S_OK;
}

HRESULT MediaFoundationH264Encoder::CollectOutputSample(IMFSample* sample, std::vector<EncodedFrame>& encodedFrames) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Convert H.264 output sample to contiguous buffer", hr);
  BYTE* data = nullptr;
  DWORD length = 0;
  hr = buffer->Lock(&data, nullptr, &length);
  if (FAILED(hr)) return Fail(L"Lock contiguous H.264 output buffer", hr);
  if (length == 0 || length > kLargestBufferBytes) {
    const HRESULT unlocked = buffer->Unlock();
    if (FAILED(unlocked)) RecordFailure(L"Unlock invalid H.264 output buffer", unlocked);
    if (length == 0) return S_FALSE;
    return Fail(L"Validate encoded H.264 output length", MF_E_BUFFERTOOSMALL);
  }

  EncodedFrame frame;
  const HRESULT normalized = NormalizeH264ToAnnexB(data, length, frame.data);
  const HRESULT unlocked = buffer->Unlock();
  if (FAILED(normalized)) {
    if (FAILED(unlocked)) RecordFailure(L"Unlock H.264 output buffer", unlocked);
    return Fail(L"Normalize H.264 output to Annex B", normalized);
  }
  if (FAILED(unlocked)) return Fail(L"Unlock H.264 output buffer", unlocked);

  H264NalSummary summary = InspectAnnexB(frame.data);
  if (summary.hasSps) {
    hr = EnsureH264SdrColorInfo(frame.data);
    if (FAILED(hr)) return Fail(L"Write SDR color information in H.264 SPS", hr);
  }
  if (frame.data.size() > kLargestBufferBytes)
    return Fail(L"Validate normalized H.264 output size", MF_E_BUFFERTOOSMALL);

  UINT32 cleanPoint = 0;
  hr = sample->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint);
  if (hr == MF_E_ATTRIBUTENOTFOUND) {
    cleanPoint = 0;
  } else if (FAILED(hr)) {
    return Fail(L"Read H.264 clean-point sample attribute", hr);
  }
  const bool keyFrame = cleanPoint != 0 || summary.hasIdr;

  if (keyFrame && (!summary.hasSps || !summary.hasPps)) {
    RefreshSequenceHeader();  // its own failures are recorded; an old header still serves
    if (!sequenceHeader_.empty()) {
      if (sequenceHeader_.size() + frame.data.size() > kLargestBufferBytes) {
        return Fail(L"Validate H.264 sequence-header prepend size", MF_E_BUFFERTOOSMALL);
      }
      try {
        frame.data.insert(frame.data.begin(), sequenceHeader_.begin(), sequenceHeader_.end());
      } catch (const std::bad_alloc&) {
        return Fail(L"Prepend H.264 sequence header", E_OUTOFMEMORY);
      }
      summary = InspectAnnexB(frame.data);
    }
  }
  frame.kind =
      summary.hasIdr ? EncodedFrameKind::Idr : (keyFrame ? EncodedFrameKind::Intra : EncodedFrameKind::Predicted);
  // Encoders copy the input's time to its output; one that does not leaves
  // the frame without a time, which is no reason to lose the picture.
  LONGLONG sampleTime = 0;
  if (SUCCEEDED(sample->GetSampleTime(&sampleTime))) {
    frame.time = sampleTime;
    frame.redelivered = TakeRedeliveredOutput(sampleTime);
  }
  LONGLONG sampleDuration = 0;
  if (SUCCEEDED(sample->GetSampleDuration(&sampleDuration))) frame.duration = sampleDuration;

  ++outputFrames_;
  outputBytes_ += frame.data.size();
  statistics_.bytes += frame.data.size();
  std::uint64_t& ofKind = frame.kind == EncodedFrameKind::Idr     ? statistics_.idrFrames
                          : frame.kind == EncodedFrameKind::Intra ? statistics_.intraFrames
                                                                  : statistics_.predictedFrames;
  ++ofKind;
  if (frame.redelivered) ++statistics_.redeliveredFrames;
  try {
    encodedFrames.push_back(std::move(frame));
  } catch (const std::bad_alloc&) {
    return Fail(L"Queue encoded H.264 output frame", E_OUTOFMEMORY);
  }
  return S_OK;
}

HRESULT MediaFoundationH264Encoder::RefreshSequenceHeader() {
  if (transform_ == nullptr) return Fail(L"Read sequence header before encoder initialization", MF_E_NOT_INITIALIZED);
  ComPtr<IMFMediaType> type;
  HRESULT hr = transform_->GetOutputCurrentType(outputStreamId_, type.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Read current H.264 output media type", hr);
  UINT32 size = 0;
  hr = type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size);
  if (hr == MF_E_ATTRIBUTENOTFOUND || (SUCCEEDED(hr) && size == 0)) return S_FALSE;
  if (FAILED(hr)) return Fail(L"Read H.264 sequence-header size", hr);
  if (size > kLargestSequenceHeader) return Fail(L"Validate H.264 sequence-header size", MF_E_BUFFERTOOSMALL);
  std::vector<std::uint8_t> blob(size);
  UINT32 read = 0;
  hr = type->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, blob.data(), size, &read);
  if (FAILED(hr)) return Fail(L"Read H.264 sequence-header bytes", hr);
  std::vector<std::uint8_t> header;
  hr = NormalizeH264ToAnnexB(blob.data(), read, header);
  if (SUCCEEDED(hr)) hr = EnsureH264SdrColorInfo(header);
  if (FAILED(hr)) return Fail(L"Normalize H.264 sequence header to Annex B", hr);
  sequenceHeader_.swap(header);
  return hr;
}

}  // namespace QuenlorNative
