#include "tests/windows/encoder/TestEncoderTransform.h"

#include <cstring>
#include <new>
#include <utility>

namespace QuenlorTestEncoder {
namespace {

constexpr UINT32 kCbr = 0;  // eAVEncCommonRateControlMode_CBR
// The symbolic link of the device a hardware transform runs on: opaque to its callers.
constexpr const wchar_t* kDeviceLink = L"\\\\?\\quenlor-test-encoder";

HRESULT CopyType(IMFMediaType* source, IMFMediaType** copy) {
  ComPtr<IMFMediaType> made;
  HRESULT hr = MFCreateMediaType(made.GetAddressOf());
  if (SUCCEEDED(hr)) hr = source->CopyAllItems(made.Get());
  if (SUCCEEDED(hr)) *copy = made.Detach();
  return hr;
}

bool HasItem(IMFAttributes* attributes, REFGUID key) {
  MF_ATTRIBUTE_TYPE type{};
  return SUCCEEDED(attributes->GetItemType(key, &type));
}

}  // namespace

HRESULT TestEncoderTransform::Create(const QuenlorTestEncoderOptions& options, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  auto* made = new (std::nothrow) TestEncoderTransform(options);
  if (made == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = made->Initialize();
  if (SUCCEEDED(hr)) hr = made->QueryInterface(iid, object);
  made->Release();
  return hr;
}

TestEncoderTransform::TestEncoderTransform(const QuenlorTestEncoderOptions& options) : options_(options) {}

TestEncoderTransform::~TestEncoderTransform() = default;

HRESULT TestEncoderTransform::Initialize() {
  HRESULT hr = MFCreateAttributes(attributes_.GetAddressOf(), 2);
  if (FAILED(hr)) return hr;
  if (!options_.asynchronous) return S_OK;
  hr = attributes_->SetUINT32(MF_TRANSFORM_ASYNC, TRUE);
  if (SUCCEEDED(hr) && options_.hardware) hr = attributes_->SetString(MFT_ENUM_HARDWARE_URL_Attribute, kDeviceLink);
  return SUCCEEDED(hr) ? MFCreateEventQueue(events_.GetAddressOf()) : hr;
}

HRESULT TestEncoderTransform::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IMFTransform) {
    *object = static_cast<IMFTransform*>(this);
  } else if (iid == IID_ICodecAPI) {
    *object = static_cast<ICodecAPI*>(this);
  } else if (iid == IID_IMFMediaEventGenerator && options_.asynchronous) {
    *object = static_cast<IMFMediaEventGenerator*>(this);
  } else if (iid == IID_IMFShutdown) {
    *object = static_cast<IMFShutdown*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG TestEncoderTransform::AddRef() { return ++references_; }

ULONG TestEncoderTransform::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

bool TestEncoderTransform::Locked() const {
  if (!options_.asynchronous) return false;
  UINT32 unlocked = 0;
  return FAILED(attributes_->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &unlocked)) || unlocked == 0;
}

HRESULT TestEncoderTransform::GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                              DWORD* outputMaximum) {
  if (!inputMinimum || !inputMaximum || !outputMinimum || !outputMaximum) return E_POINTER;
  *inputMinimum = *inputMaximum = *outputMinimum = *outputMaximum = 1;
  return S_OK;
}

HRESULT TestEncoderTransform::GetStreamCount(DWORD* inputs, DWORD* outputs) {
  if (inputs == nullptr || outputs == nullptr) return E_POINTER;
  *inputs = *outputs = 1;
  return S_OK;
}

HRESULT TestEncoderTransform::GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) { return E_NOTIMPL; }

HRESULT TestEncoderTransform::GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) {
  if (info == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard<std::mutex> lock(mutex_);
  *info = {};
  info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
  info->cbSize = width_ * height_ * 3 / 2;
  return S_OK;
}

HRESULT TestEncoderTransform::GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) {
  if (info == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  *info = {};
  // The transform hands out its own samples, as hardware encoders do.
  info->dwFlags =
      MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
  return S_OK;
}

HRESULT TestEncoderTransform::GetAttributes(IMFAttributes** attributes) {
  if (attributes == nullptr) return E_POINTER;
  attributes_.CopyTo(attributes);
  return S_OK;
}

HRESULT TestEncoderTransform::GetInputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::GetOutputStreamAttributes(DWORD, IMFAttributes**) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::DeleteInputStream(DWORD) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::AddInputStreams(DWORD, DWORD*) { return E_NOTIMPL; }

HRESULT TestEncoderTransform::GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if (index != 0) return MF_E_NO_MORE_TYPES;
  ComPtr<IMFMediaType> made;
  HRESULT hr = MFCreateMediaType(made.GetAddressOf());
  if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
  if (SUCCEEDED(hr)) *type = made.Detach();
  return hr;
}

HRESULT TestEncoderTransform::GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if (index != 0) return MF_E_NO_MORE_TYPES;
  std::lock_guard<std::mutex> lock(mutex_);
  if (outputType_ != nullptr) return CopyType(outputType_.Get(), type);
  if (changedType_ != nullptr) return CopyType(changedType_.Get(), type);
  ComPtr<IMFMediaType> made;
  HRESULT hr = MFCreateMediaType(made.GetAddressOf());
  if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
  if (SUCCEEDED(hr)) *type = made.Detach();
  return hr;
}

HRESULT TestEncoderTransform::SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) {
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if (Locked()) return MF_E_TRANSFORM_ASYNC_LOCKED;
  std::lock_guard<std::mutex> lock(mutex_);
  if (type == nullptr) {
    outputType_.Reset();
    inputType_.Reset();
    changedType_.Reset();
    return S_OK;
  }
  GUID major{};
  GUID subtype{};
  UINT32 width = 0;
  UINT32 height = 0;
  if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_H264 ||
      FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width < 2 || height < 2 ||
      width % 2 != 0 || height % 2 != 0) {
    return MF_E_INVALIDMEDIATYPE;
  }
  if (options_.refusePixelAspectRatio && HasItem(type, MF_MT_PIXEL_ASPECT_RATIO)) return MF_E_INVALIDMEDIATYPE;
  if ((flags & MFT_SET_TYPE_TEST_ONLY) != 0) return S_OK;
  ComPtr<IMFMediaType> copy;
  HRESULT hr = CopyType(type, copy.GetAddressOf());
  if (FAILED(hr)) return hr;
  auto writer = std::make_unique<PcmH264Writer>(width, height);
  const std::vector<std::uint8_t> header = writer->SequenceHeader();
  hr = copy->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), static_cast<UINT32>(header.size()));
  if (FAILED(hr)) return hr;
  // A new size needs a new input type; the same size (a renegotiation) keeps it.
  if (width != width_ || height != height_) inputType_.Reset();
  outputType_ = copy;
  writer_ = std::move(writer);
  width_ = width;
  height_ = height;
  if (changedType_ != nullptr) {
    changedType_.Reset();
    // The output that waited for the new type is announced again.
    if (options_.asynchronous && !outputs_.empty()) {
      return events_->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
    }
  }
  return S_OK;
}

HRESULT TestEncoderTransform::SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) {
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if (Locked()) return MF_E_TRANSFORM_ASYNC_LOCKED;
  std::lock_guard<std::mutex> lock(mutex_);
  if (type == nullptr) {
    inputType_.Reset();
    return S_OK;
  }
  // As the platform's encoders: the output type first.
  if (outputType_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  GUID subtype{};
  UINT32 width = 0;
  UINT32 height = 0;
  if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12 ||
      FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width != width_ || height != height_) {
    return MF_E_INVALIDMEDIATYPE;
  }
  if (options_.refuseInputMetadata && HasItem(type, MF_MT_FIXED_SIZE_SAMPLES)) return MF_E_INVALIDMEDIATYPE;
  if ((flags & MFT_SET_TYPE_TEST_ONLY) != 0) return S_OK;
  return CopyType(type, inputType_.ReleaseAndGetAddressOf());
}

HRESULT TestEncoderTransform::GetInputCurrentType(DWORD stream, IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (inputType_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return CopyType(inputType_.Get(), type);
}

HRESULT TestEncoderTransform::GetOutputCurrentType(DWORD stream, IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (outputType_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return CopyType(outputType_.Get(), type);
}

HRESULT TestEncoderTransform::GetInputStatus(DWORD stream, DWORD* flags) {
  if (flags == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard<std::mutex> lock(mutex_);
  const bool accepts = options_.asynchronous ? inputRequests_ > 0 : outputs_.empty();
  *flags = accepts ? MFT_INPUT_STATUS_ACCEPT_DATA : 0;
  return S_OK;
}

HRESULT TestEncoderTransform::GetOutputStatus(DWORD* flags) {
  if (flags == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *flags = outputs_.empty() ? 0 : MFT_OUTPUT_STATUS_SAMPLE_READY;
  return S_OK;
}

HRESULT TestEncoderTransform::SetOutputBounds(LONGLONG, LONGLONG) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::ProcessEvent(DWORD, IMFMediaEvent*) { return E_NOTIMPL; }

void TestEncoderTransform::RequestInputLocked() {
  ++inputRequests_;
  events_->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr);
}

HRESULT TestEncoderTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
  if (Locked()) return MF_E_TRANSFORM_ASYNC_LOCKED;
  std::lock_guard<std::mutex> lock(mutex_);
  switch (message) {
    case MFT_MESSAGE_SET_D3D_MANAGER:
      return E_NOTIMPL;  // not Direct3D aware: the caller feeds system memory
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
    case MFT_MESSAGE_NOTIFY_END_STREAMING:
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
      return S_OK;
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
      // An asynchronous transform asks for its first input by event.
      if (options_.asynchronous && inputRequests_ == 0) RequestInputLocked();
      return S_OK;
    case MFT_MESSAGE_COMMAND_FLUSH:
      outputs_.clear();
      inputRequests_ = 0;
      drainPending_ = false;
      return S_OK;
    case MFT_MESSAGE_COMMAND_DRAIN:
      if (!options_.asynchronous) return S_OK;
      if (outputs_.empty()) {
        events_->QueueEventParamVar(METransformDrainComplete, GUID_NULL, S_OK, nullptr);
      } else {
        drainPending_ = true;
      }
      return S_OK;
    default:
      return S_OK;
  }
}

HRESULT TestEncoderTransform::ProcessInput(DWORD stream, IMFSample* sample, DWORD) {
  if (sample == nullptr) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if (Locked()) return MF_E_TRANSFORM_ASYNC_LOCKED;
  std::lock_guard<std::mutex> lock(mutex_);
  if (inputType_ == nullptr || outputType_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  // Synchronous: one output waits at a time. Asynchronous: input only when asked for.
  if (options_.asynchronous ? inputRequests_ == 0 : !outputs_.empty()) return MF_E_NOTACCEPTING;
  if (options_.failAfterFrames != 0 && acceptedFrames_ >= options_.failAfterFrames) return options_.failure;

  LONGLONG time = 0;
  LONGLONG duration = 0;
  const bool hasTime = SUCCEEDED(sample->GetSampleTime(&time));
  const bool hasDuration = SUCCEEDED(sample->GetSampleDuration(&duration));
  std::vector<BYTE> nv12;
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  DWORD length = 0;
  hr = buffer->Lock(&data, nullptr, &length);
  if (FAILED(hr)) return hr;
  const DWORD pictureSize = width_ * height_ * 3 / 2;
  if (length >= pictureSize) nv12.assign(data, data + pictureSize);
  buffer->Unlock();
  if (nv12.empty()) return E_INVALIDARG;
  ++acceptedFrames_;
  hr = EncodeLocked(nv12, time, duration, hasTime, hasDuration);
  if (FAILED(hr) || !options_.asynchronous) return hr;
  // The request is answered; the output is announced by event. A lossless
  // picture is ready at once, so the event is queued before the call
  // returns: the caller still learns of it only through its event queue.
  --inputRequests_;
  return events_->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
}

HRESULT TestEncoderTransform::EncodeLocked(const std::vector<BYTE>& nv12, LONGLONG time, LONGLONG duration,
                                           bool hasTime, bool hasDuration) {
  const bool idr = keyFrameRequested_ || (gopSize_ != 0 && framesSinceKey_ >= gopSize_);
  const std::vector<std::uint8_t> bytes = writer_->Picture(nv12.data(), idr);
  keyFrameRequested_ = false;
  framesSinceKey_ = idr ? 1 : framesSinceKey_ + 1;
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), buffer.GetAddressOf());
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  hr = buffer->Lock(&data, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  hr = buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
  ComPtr<IMFSample> sample;
  if (SUCCEEDED(hr)) hr = MFCreateSample(sample.GetAddressOf());
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
  if (SUCCEEDED(hr) && hasTime) hr = sample->SetSampleTime(time);
  if (SUCCEEDED(hr) && hasDuration) hr = sample->SetSampleDuration(duration);
  // Every picture refers to nothing before it: each is a clean point.
  if (SUCCEEDED(hr)) hr = sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
  if (FAILED(hr)) return hr;
  outputs_.push_back(sample);
  return S_OK;
}

HRESULT TestEncoderTransform::ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* samples, DWORD* status) {
  if (samples == nullptr || status == nullptr) return E_POINTER;
  if (count != 1) return E_INVALIDARG;
  if (Locked()) return MF_E_TRANSFORM_ASYNC_LOCKED;
  *status = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (samples[0].pSample != nullptr) return E_INVALIDARG;  // the transform provides its samples
  if (outputType_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (outputs_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
  if (options_.streamChangeAtOutput != 0 && deliveredOutputs_ + 1 == options_.streamChangeAtOutput && !streamChanged_) {
    // The new type says what the old one did, but without a sequence header.
    HRESULT hr = CopyType(outputType_.Get(), changedType_.GetAddressOf());
    if (SUCCEEDED(hr)) hr = changedType_->DeleteItem(MF_MT_MPEG_SEQUENCE_HEADER);
    if (FAILED(hr)) return hr;
    outputType_.Reset();
    streamChanged_ = true;
    samples[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
    return MF_E_TRANSFORM_STREAM_CHANGE;
  }
  ++deliveredOutputs_;
  samples[0].pSample = outputs_.front().Detach();
  samples[0].dwStatus = 0;
  outputs_.pop_front();
  if (options_.asynchronous) {
    if (drainPending_ && outputs_.empty()) {
      drainPending_ = false;
      events_->QueueEventParamVar(METransformDrainComplete, GUID_NULL, S_OK, nullptr);
    } else if (!drainPending_) {
      RequestInputLocked();
    }
  }
  return S_OK;
}

HRESULT TestEncoderTransform::IsSupported(const GUID* api) {
  if (api == nullptr) return E_POINTER;
  return (*api == CODECAPI_AVEncCommonRateControlMode || *api == CODECAPI_AVEncMPVGOPSize ||
          *api == CODECAPI_AVEncVideoForceKeyFrame || *api == CODECAPI_AVEncCommonMeanBitRate)
             ? S_OK
             : E_NOTIMPL;
}

HRESULT TestEncoderTransform::IsModifiable(const GUID* api) { return IsSupported(api); }
HRESULT TestEncoderTransform::GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::GetParameterValues(const GUID*, VARIANT**, ULONG*) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::GetDefaultValue(const GUID*, VARIANT*) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::GetValue(const GUID*, VARIANT*) { return E_NOTIMPL; }

HRESULT TestEncoderTransform::SetValue(const GUID* api, VARIANT* value) {
  if (api == nullptr || value == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (*api == CODECAPI_AVEncCommonRateControlMode) {
    if (value->vt != VT_UI4) return E_INVALIDARG;
    return options_.refuseVbrModes && value->ulVal != kCbr ? E_INVALIDARG : S_OK;
  }
  if (*api == CODECAPI_AVEncMPVGOPSize) {
    if (value->vt != VT_UI4) return E_INVALIDARG;
    gopSize_ = value->ulVal;
    return S_OK;
  }
  if (*api == CODECAPI_AVEncVideoForceKeyFrame) {
    if (value->vt != VT_UI4) return E_INVALIDARG;
    keyFrameRequested_ = keyFrameRequested_ || value->ulVal != 0;
    return S_OK;
  }
  // Bit rates, latency and slices mean nothing to a lossless stream.
  return S_OK;
}

HRESULT TestEncoderTransform::RegisterForEvent(const GUID*, LONG_PTR) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::UnregisterForEvent(const GUID*) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::SetAllDefaults() { return E_NOTIMPL; }
HRESULT TestEncoderTransform::SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::SetAllDefaultsWithNotify(GUID**, ULONG*) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::GetAllSettings(IStream*) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::SetAllSettings(IStream*) { return E_NOTIMPL; }
HRESULT TestEncoderTransform::SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) { return E_NOTIMPL; }

HRESULT TestEncoderTransform::GetEvent(DWORD flags, IMFMediaEvent** event) { return events_->GetEvent(flags, event); }

HRESULT TestEncoderTransform::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return events_->BeginGetEvent(callback, state);
}

HRESULT TestEncoderTransform::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  return events_->EndGetEvent(result, event);
}

HRESULT TestEncoderTransform::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                         const PROPVARIANT* value) {
  return events_->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT TestEncoderTransform::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutDown_ = true;
    outputs_.clear();
  }
  return events_ != nullptr ? events_->Shutdown() : S_OK;
}

HRESULT TestEncoderTransform::GetShutdownStatus(MFSHUTDOWN_STATUS* status) {
  if (status == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!shutDown_) return MF_E_INVALIDREQUEST;
  *status = MFSHUTDOWN_COMPLETED;
  return S_OK;
}

}  // namespace QuenlorTestEncoder
