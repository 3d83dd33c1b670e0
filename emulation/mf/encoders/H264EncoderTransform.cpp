#include "emulation/mf/encoders/H264EncoderTransform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/DxgiDeviceManager.h"
#include "emulation/mf/DxgiSurfaceBuffer.h"
#include "emulation/mf/Functions.h"

namespace QuenlorEmulation {
namespace {

constexpr UINT32 kDefaultProfile = 100;

const GUID* const kColorAttributes[] = {&MF_MT_VIDEO_PRIMARIES, &MF_MT_TRANSFER_FUNCTION, &MF_MT_YUV_MATRIX,
                                        &MF_MT_VIDEO_NOMINAL_RANGE};
const GUID* const kOptionalInputAttributes[] = {&MF_MT_FIXED_SIZE_SAMPLES, &MF_MT_ALL_SAMPLES_INDEPENDENT,
                                                &MF_MT_SAMPLE_SIZE, &MF_MT_PIXEL_ASPECT_RATIO};

// The codec properties this encoder understands.
const GUID* const kCodecProperties[] = {
    &CODECAPI_AVEncCommonRateControlMode, &CODECAPI_AVEncCommonMeanBitRate, &CODECAPI_AVEncCommonMaxBitRate,
    &CODECAPI_AVEncCommonRealTime,        &CODECAPI_AVLowLatencyMode,       &CODECAPI_AVEncMPVDefaultBPictureCount,
    &CODECAPI_AVEncSliceControlMode,      &CODECAPI_AVEncSliceControlSize,  &CODECAPI_AVEncMPVGOPSize,
    &CODECAPI_AVEncVideoForceKeyFrame,
};

bool Has(IMFAttributes* attributes, const GUID& key) {
  MF_ATTRIBUTE_TYPE type{};
  return SUCCEEDED(attributes->GetItemType(key, &type));
}

// Frame rates are ratios: 60/2 is the rate 30/1 is.
bool SameRate(UINT64 first, UINT64 second) {
  return (first >> 32) * (second & 0xFFFFFFFF) == (second >> 32) * (first & 0xFFFFFFFF);
}

bool Contains(const std::vector<GUID>& list, const GUID& key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

HRESULT CopyType(IMFMediaType* source, IMFMediaType** copy) {
  QuenlorNative::ComPtr<IMFMediaType> type;
  HRESULT hr = MakeObject<MediaType>(type.GetAddressOf());
  if (SUCCEEDED(hr)) hr = source->CopyAllItems(type.Get());
  if (SUCCEEDED(hr)) *copy = type.Detach();
  return hr;
}

// 00 00 00 01 before each unit becomes 00 00 01, as some drivers write it.
std::vector<std::uint8_t> ToThreeByteStartCodes(const std::vector<std::uint8_t>& annexB) {
  std::vector<std::uint8_t> framed;
  framed.reserve(annexB.size());
  for (std::size_t at = 0; at < annexB.size(); ++at) {
    if (at + 3 < annexB.size() && annexB[at] == 0 && annexB[at + 1] == 0 && annexB[at + 2] == 0 &&
        annexB[at + 3] == 1) {
      continue;  // drop the first zero of a 4-byte start code
    }
    framed.push_back(annexB[at]);
  }
  return framed;
}

std::atomic<std::size_t> liveTransforms{0};

}  // namespace

std::size_t LiveEncoderTransformCount() { return liveTransforms.load(); }

H264EncoderTransform::H264EncoderTransform(const EncoderDescription& description)
    : description_(description), outputStreamId_(description.behaviour.outputStreamId) {
  settings_.preset = description_.behaviour.preset;
  ++liveTransforms;
}

H264EncoderTransform::~H264EncoderTransform() {
  if (worker_ != nullptr) worker_->Stop();
  DetachDeviceManager();
  --liveTransforms;
}

HRESULT H264EncoderTransform::Initialize() {
  HRESULT hr = MakeObject<Attributes>(attributes_.GetAddressOf());
  if (SUCCEEDED(hr) && description_.asynchronous) {
    hr = attributes_->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    if (SUCCEEDED(hr)) hr = MakeObject<EventQueue>(events_.GetAddressOf());
  }
  if (SUCCEEDED(hr) && description_.d3d11Aware) hr = attributes_->SetUINT32(MF_SA_D3D11_AWARE, 1);
  if (SUCCEEDED(hr) && description_.hardware) {
    hr = attributes_->SetString(MFT_ENUM_HARDWARE_URL_Attribute, HardwareDeviceLink(description_).c_str());
  }
  if (SUCCEEDED(hr) && description_.asynchronous && description_.behaviour.encodesOnWorkerThread) {
    try {
      worker_ = std::make_unique<EncodeWorker>();
    } catch (const std::exception&) {  // no memory or no thread
      hr = E_OUTOFMEMORY;
    }
  }
  return hr;
}

std::wstring HardwareDeviceLink(const EncoderDescription& description) {
  return L"\\\\?\\quenlor-emulated-encoder#" + description.friendlyName;
}

HRESULT H264EncoderTransform::CheckUnlocked() {
  if (shutDown_) return MF_E_SHUTDOWN;
  if (!description_.asynchronous) return S_OK;
  UINT32 unlocked = 0;
  const HRESULT hr = attributes_->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &unlocked);
  if (FAILED(hr) && hr != MF_E_ATTRIBUTENOTFOUND) return hr;
  return unlocked != 0 ? S_OK : MF_E_TRANSFORM_ASYNC_LOCKED;
}

HRESULT H264EncoderTransform::CheckStream(DWORD id, bool input) const {
  const EncoderBehaviour& behaviour = description_.behaviour;
  const DWORD expected = behaviour.streamIdsNotImplemented ? 0 : (input ? behaviour.inputStreamId : outputStreamId_);
  return id == expected ? S_OK : MF_E_INVALIDSTREAMNUMBER;
}

HRESULT H264EncoderTransform::GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) {
  EMULATED_CALL("IMFTransform::GetStreamCount", Self());
  if (shutDown_) return MF_E_SHUTDOWN;
  if (inputStreams == nullptr || outputStreams == nullptr) return E_POINTER;
  *inputStreams = description_.behaviour.inputStreams;
  *outputStreams = description_.behaviour.outputStreams;
  return S_OK;
}

HRESULT H264EncoderTransform::GetStreamIDs(DWORD inputIdArraySize, DWORD* inputIds, DWORD outputIdArraySize,
                                           DWORD* outputIds) {
  EMULATED_CALL("IMFTransform::GetStreamIDs", Self());
  if (shutDown_) return MF_E_SHUTDOWN;
  const EncoderBehaviour& behaviour = description_.behaviour;
  if (behaviour.streamIdsNotImplemented) return E_NOTIMPL;
  if (inputIds == nullptr || outputIds == nullptr) return E_POINTER;
  if (inputIdArraySize < behaviour.inputStreams || outputIdArraySize < behaviour.outputStreams) {
    return MF_E_BUFFERTOOSMALL;
  }
  for (DWORD index = 0; index < behaviour.inputStreams; ++index) inputIds[index] = behaviour.inputStreamId + index;
  for (DWORD index = 0; index < behaviour.outputStreams; ++index) outputIds[index] = outputStreamId_ + index;
  return S_OK;
}

HRESULT H264EncoderTransform::GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* info) {
  EMULATED_CALL("IMFTransform::GetInputStreamInfo", Self(), nullptr, inputStreamId);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (info == nullptr) return E_POINTER;
  if (FAILED(CheckStream(inputStreamId, true))) return MF_E_INVALIDSTREAMNUMBER;
  *info = MFT_INPUT_STREAM_INFO{0, 0, description_.behaviour.inputSize, 0, description_.behaviour.inputAlignment};
  return S_OK;
}

HRESULT H264EncoderTransform::GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* info) {
  EMULATED_CALL("IMFTransform::GetOutputStreamInfo", Self(), nullptr, outputStreamId);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (info == nullptr) return E_POINTER;
  if (FAILED(CheckStream(outputStreamId, false))) return MF_E_INVALIDSTREAMNUMBER;
  const EncoderBehaviour& behaviour = description_.behaviour;
  *info = MFT_OUTPUT_STREAM_INFO{behaviour.providesSamples ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0u,
                                 behaviour.outputSize, behaviour.outputAlignment};
  return S_OK;
}

HRESULT H264EncoderTransform::GetAttributes(IMFAttributes** attributes) {
  EMULATED_CALL("IMFTransform::GetAttributes", Self());
  if (shutDown_) return MF_E_SHUTDOWN;
  if (attributes == nullptr) return E_POINTER;
  attributes_.CopyTo(attributes);
  return S_OK;
}

HRESULT H264EncoderTransform::GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) {
  EMULATED_CALL("IMFTransform::GetOutputAvailableType", Self(), nullptr, typeIndex);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (type == nullptr) return E_POINTER;
  if (FAILED(CheckStream(outputStreamId, false))) return MF_E_INVALIDSTREAMNUMBER;
  *type = nullptr;
  if (awaitingNewOutputType_ && !description_.behaviour.changedTypes.empty()) return BuildOfferedType(typeIndex, type);
  if (typeIndex > 0) return MF_E_NO_MORE_TYPES;
  // One type: after a stream change, like the one in force; else bare H.264.
  *type = nullptr;
  QuenlorNative::ComPtr<IMFMediaType> offered;
  HRESULT hr = MakeObject<MediaType>(offered.GetAddressOf());
  if (SUCCEEDED(hr)) hr = offered->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = offered->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
  if (SUCCEEDED(hr) && outputType_ != nullptr) {
    for (const GUID* key : {&MF_MT_FRAME_SIZE, &MF_MT_FRAME_RATE}) {
      UINT64 value = 0;
      if (SUCCEEDED(hr) && SUCCEEDED(outputType_->GetUINT64(*key, &value))) hr = offered->SetUINT64(*key, value);
    }
    UINT32 profile = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(outputType_->GetUINT32(MF_MT_MPEG2_PROFILE, &profile))) {
      hr = offered->SetUINT32(MF_MT_MPEG2_PROFILE, profile);
    }
  }
  if (FAILED(hr)) return hr;
  *type = offered.Detach();
  return S_OK;
}

HRESULT H264EncoderTransform::BuildOfferedType(DWORD typeIndex, IMFMediaType** type) const {
  const auto& offers = description_.behaviour.changedTypes;
  if (typeIndex >= offers.size()) return MF_E_NO_MORE_TYPES;
  const OfferedOutputType& offer = offers[typeIndex];
  QuenlorNative::ComPtr<IMFMediaType> offered;
  HRESULT hr = MakeObject<MediaType>(offered.GetAddressOf());
  if (SUCCEEDED(hr)) hr = offered->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = offered->SetGUID(MF_MT_SUBTYPE, offer.subtype);
  if (SUCCEEDED(hr) && offer.frameSize) {
    hr = MFSetAttributeSize(offered.Get(), MF_MT_FRAME_SIZE, offer.frameSize->first, offer.frameSize->second);
  }
  if (SUCCEEDED(hr) && offer.frameRate) {
    hr = MFSetAttributeRatio(offered.Get(), MF_MT_FRAME_RATE, offer.frameRate->first, offer.frameRate->second);
  }
  if (SUCCEEDED(hr) && offer.profile) hr = offered->SetUINT32(MF_MT_MPEG2_PROFILE, *offer.profile);
  if (FAILED(hr)) return hr;
  *type = offered.Detach();
  return S_OK;
}

HRESULT H264EncoderTransform::CompleteChangedType(IMFMediaType* type) const {
  if (!awaitingNewOutputType_ || outputType_ == nullptr) return S_OK;
  for (const GUID* key : {&MF_MT_FRAME_SIZE, &MF_MT_FRAME_RATE}) {
    UINT64 value = 0;
    if (Has(type, *key) || FAILED(outputType_->GetUINT64(*key, &value))) continue;
    const HRESULT hr = type->SetUINT64(*key, value);
    if (FAILED(hr)) return hr;
  }
  UINT32 profile = 0;
  if (!Has(type, MF_MT_MPEG2_PROFILE) && SUCCEEDED(outputType_->GetUINT32(MF_MT_MPEG2_PROFILE, &profile))) {
    return type->SetUINT32(MF_MT_MPEG2_PROFILE, profile);
  }
  return S_OK;
}

HRESULT H264EncoderTransform::CheckOutputType(IMFMediaType* type) const {
  GUID major{};
  GUID subtype{};
  UINT64 size = 0;
  UINT64 rate = 0;
  if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_H264 ||
      FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)) || (size >> 32) == 0 || (size & 0xFFFFFFFF) == 0 ||
      FAILED(type->GetUINT64(MF_MT_FRAME_RATE, &rate)) || (rate >> 32) == 0 || (rate & 0xFFFFFFFF) == 0) {
    return MF_E_INVALIDMEDIATYPE;
  }
  const EncoderBehaviour& behaviour = description_.behaviour;
  UINT32 profile = 0;
  if (SUCCEEDED(type->GetUINT32(MF_MT_MPEG2_PROFILE, &profile)) &&
      std::find(behaviour.acceptedProfiles.begin(), behaviour.acceptedProfiles.end(), profile) ==
          behaviour.acceptedProfiles.end()) {
    return MF_E_INVALIDMEDIATYPE;
  }
  if (behaviour.rejectsPixelAspectRatio && Has(type, MF_MT_PIXEL_ASPECT_RATIO)) return MF_E_INVALIDMEDIATYPE;
  // Once the input type is set, the output must keep its size and rate.
  if (inputType_ != nullptr) {
    UINT64 inputSize = 0;
    UINT64 inputRate = 0;
    if (FAILED(inputType_->GetUINT64(MF_MT_FRAME_SIZE, &inputSize)) ||
        FAILED(inputType_->GetUINT64(MF_MT_FRAME_RATE, &inputRate)) || inputSize != size ||
        !SameRate(inputRate, rate)) {
      return MF_E_INVALIDMEDIATYPE;
    }
  }
  if (behaviour.rejectsColorAttributes) {
    for (const GUID* key : kColorAttributes) {
      if (Has(type, *key)) return MF_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

HRESULT H264EncoderTransform::SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) {
  EMULATED_CALL("IMFTransform::SetOutputType", Self(), nullptr, outputStreamId);
  HRESULT hr = CheckUnlocked();
  if (SUCCEEDED(hr)) hr = CheckStream(outputStreamId, false);
  if (FAILED(hr)) return hr;
  if (type == nullptr) {
    QuiesceWorker();
    outputType_.Reset();
    inputType_.Reset();
    session_.Close();
    return S_OK;
  }
  QuenlorNative::ComPtr<IMFMediaType> copy;
  hr = CopyType(type, copy.GetAddressOf());
  if (SUCCEEDED(hr)) hr = CompleteChangedType(copy.Get());
  if (SUCCEEDED(hr)) hr = CheckOutputType(copy.Get());
  if (FAILED(hr) || (flags & MFT_SET_TYPE_TEST_ONLY) != 0) return hr;
  const QuenlorNative::ComPtr<IMFMediaType> previous = outputType_;
  outputType_ = copy;
  hr = inputType_ != nullptr ? ConfigureEncoder() : S_OK;
  if (FAILED(hr)) {
    outputType_ = previous;
    return hr;
  }
  const bool resumed = awaitingNewOutputType_;
  awaitingNewOutputType_ = false;
  // The output held back by the change is ready again.
  if (resumed && description_.asynchronous && !pending_.empty()) {
    return events_->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
  }
  return S_OK;
}

HRESULT H264EncoderTransform::CheckInputType(IMFMediaType* type) const {
  if (outputType_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  GUID major{};
  GUID subtype{};
  UINT64 size = 0;
  UINT64 rate = 0;
  UINT64 outputSize = 0;
  UINT64 outputRate = 0;
  HRESULT hr = outputType_->GetUINT64(MF_MT_FRAME_SIZE, &outputSize);
  if (SUCCEEDED(hr)) hr = outputType_->GetUINT64(MF_MT_FRAME_RATE, &outputRate);
  if (FAILED(hr)) return hr;
  if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12 ||
      FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)) || size != outputSize ||
      FAILED(type->GetUINT64(MF_MT_FRAME_RATE, &rate)) || (rate & 0xFFFFFFFF) == 0 || !SameRate(rate, outputRate)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  if (description_.behaviour.rejectsOptionalInputAttributes) {
    for (const GUID* key : kOptionalInputAttributes) {
      if (Has(type, *key)) return MF_E_INVALIDMEDIATYPE;
    }
    for (const GUID* key : kColorAttributes) {
      if (Has(type, *key)) return MF_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

HRESULT H264EncoderTransform::SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) {
  EMULATED_CALL("IMFTransform::SetInputType", Self(), nullptr, inputStreamId);
  HRESULT hr = CheckUnlocked();
  if (SUCCEEDED(hr)) hr = CheckStream(inputStreamId, true);
  if (FAILED(hr)) return hr;
  if (type == nullptr) {
    QuiesceWorker();
    inputType_.Reset();
    session_.Close();
    return S_OK;
  }
  hr = CheckInputType(type);
  if (FAILED(hr) || (flags & MFT_SET_TYPE_TEST_ONLY) != 0) return hr;
  QuenlorNative::ComPtr<IMFMediaType> copy;
  hr = CopyType(type, copy.GetAddressOf());
  if (FAILED(hr)) return hr;
  inputType_ = copy;
  return ConfigureEncoder();
}

HRESULT H264EncoderTransform::ConfigureEncoder() {
  // A read failing here fails the call that reconfigures; it never leaves
  // the encoder configured for 0x0.
  QuiesceWorker();
  UINT32 width = 0;
  UINT32 height = 0;
  X264Settings settings = settings_;
  HRESULT hr = MFGetAttributeSize(outputType_.Get(), MF_MT_FRAME_SIZE, &width, &height);
  if (SUCCEEDED(hr)) {
    hr = MFGetAttributeRatio(outputType_.Get(), MF_MT_FRAME_RATE, &settings.frameRateNumerator,
                             &settings.frameRateDenominator);
  }
  if (FAILED(hr)) return hr;
  settings.width = static_cast<int>(width);
  settings.height = static_cast<int>(height);
  if (FAILED(outputType_->GetUINT32(MF_MT_MPEG2_PROFILE, &settings.profile))) settings.profile = kDefaultProfile;
  if (settings.meanBitrate == 0 || settings.rateControlMode < 0) {
    UINT32 averageBitrate = 0;
    if (SUCCEEDED(outputType_->GetUINT32(MF_MT_AVG_BITRATE, &averageBitrate))) settings.meanBitrate = averageBitrate;
  }
  settings.annexB = description_.behaviour.framing != EncodedFraming::LengthPrefixed;
  const InBandHeaders inBand = description_.behaviour.inBandHeaders;
  settings.spsInBand = inBand == InBandHeaders::SpsAndPps || inBand == InBandHeaders::SpsOnly;
  settings.ppsInBand = inBand == InBandHeaders::SpsAndPps || inBand == InBandHeaders::PpsOnly;
  settings.intraWithoutIdr = description_.behaviour.keyFramesAsIntra;
  hr = session_.Configure(settings);
  if (SUCCEEDED(hr)) hr = session_.Headers(sequenceHeader_);
  if (SUCCEEDED(hr)) settings_ = settings;
  return hr;
}

HRESULT H264EncoderTransform::BuildCurrentOutputType(IMFMediaType** type) {
  QuenlorNative::ComPtr<IMFMediaType> current;
  HRESULT hr = CopyType(outputType_.Get(), current.GetAddressOf());
  const std::vector<std::uint8_t>& header =
      description_.behaviour.typeSequenceHeader ? *description_.behaviour.typeSequenceHeader : sequenceHeader_;
  if (SUCCEEDED(hr) && description_.behaviour.sequenceHeaderInType && !header.empty()) {
    hr = current->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), static_cast<UINT32>(header.size()));
  }
  if (SUCCEEDED(hr)) *type = current.Detach();
  return hr;
}

HRESULT H264EncoderTransform::GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) {
  EMULATED_CALL("IMFTransform::GetInputCurrentType", Self(), nullptr, inputStreamId);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (FAILED(CheckStream(inputStreamId, true))) return MF_E_INVALIDSTREAMNUMBER;
  if (inputType_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return CopyType(inputType_.Get(), type);
}

HRESULT H264EncoderTransform::GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) {
  EMULATED_CALL("IMFTransform::GetOutputCurrentType", Self(), nullptr, outputStreamId);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (FAILED(CheckStream(outputStreamId, false))) return MF_E_INVALIDSTREAMNUMBER;
  if (outputType_ == nullptr || awaitingNewOutputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return BuildCurrentOutputType(type);
}

HRESULT H264EncoderTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR parameter) {
  EMULATED_CALL("IMFTransform::ProcessMessage", Self(), nullptr, message);
  const HRESULT hr = CheckUnlocked();
  if (FAILED(hr)) return hr;
  switch (message) {
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
      streaming_ = true;
      break;
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
      // An asynchronous encoder asks for its first input once the stream
      // starts (and again after a drain); a driver asks from its own thread.
      if (worker_ != nullptr) {
        if (!worker_->Submit([this] {
              std::lock_guard<std::mutex> lock(stateMutex_);
              RequestFreeInputs();
              FlushWorkerEvents();
            })) {
          return E_OUTOFMEMORY;
        }
        break;
      }
      for (std::uint32_t request = 0; request < description_.behaviour.initialInputRequests; ++request) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        const HRESULT requested = RequestInput();
        if (FAILED(requested)) return requested;
      }
      break;
    case MFT_MESSAGE_COMMAND_DRAIN: {
      // An asynchronous encoder hands out what it holds, then says the drain
      // is complete, and asks for no input until the stream starts again.
      if (!description_.asynchronous) break;  // one output per input: nothing is stored
      std::lock_guard<std::mutex> lock(stateMutex_);
      inputRequests_ = 0;
      if (worker_ == nullptr) {
        if (!description_.behaviour.completesDrain) break;
        const HRESULT queued = events_->QueueEventParamVar(METransformDrainComplete, GUID_NULL, S_OK, nullptr);
        if (FAILED(queued)) return queued;
        break;
      }
      draining_ = true;
      // Jobs run in order: this one runs once every picture taken before it is done.
      if (!worker_->Submit([this] {
            std::lock_guard<std::mutex> held(stateMutex_);
            ReleaseHeldOutputs(/*all=*/true);
            draining_ = false;
            if (description_.behaviour.completesDrain) QueueWorkerEvent(METransformDrainComplete, S_OK);
            FlushWorkerEvents();
          })) {
        draining_ = false;
        return E_OUTOFMEMORY;
      }
      break;
    }
    case MFT_MESSAGE_NOTIFY_END_STREAMING:
      streaming_ = false;
      break;
    case MFT_MESSAGE_COMMAND_FLUSH: {
      QuiesceWorker();
      std::lock_guard<std::mutex> lock(stateMutex_);
      pending_.clear();
      held_.clear();
      break;
    }
    case MFT_MESSAGE_SET_D3D_MANAGER:
      if (parameter != 0 && !description_.d3d11Aware) return E_NOTIMPL;
      if (description_.d3d11Aware) {
        QuiesceWorker();
        DetachDeviceManager();
        if (parameter != 0) return AttachDeviceManager(parameter);
      }
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT H264EncoderTransform::RequestInput() {
  if (!description_.asynchronous) return S_OK;
  const auto& limit = description_.behaviour.requestsInputFor;
  if (limit && inputs_ + inputRequests_ >= *limit) return S_OK;
  const HRESULT hr = events_->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr);
  if (SUCCEEDED(hr)) ++inputRequests_;
  return hr;
}

void H264EncoderTransform::RequestFreeInputs() {
  const std::uint32_t depth = std::max<std::uint32_t>(description_.behaviour.inputQueueDepth, 1);
  const auto& limit = description_.behaviour.requestsInputFor;
  while (!draining_ && inFlight_ + inputRequests_ < depth && !(limit && inputs_ + inputRequests_ >= *limit)) {
    QueueWorkerEvent(METransformNeedInput, S_OK);
    ++inputRequests_;
  }
}

void H264EncoderTransform::QueueWorkerEvent(MediaEventType type, HRESULT status) {
  try {
    workerEvents_.emplace_back(type, status);
  } catch (const std::bad_alloc&) {
    // A driver out of memory loses the event, as the platform's queue would.
  }
}

void H264EncoderTransform::FlushWorkerEvents() {
  events_->QueueBatch(workerEvents_);
  workerEvents_.clear();
}

void H264EncoderTransform::ReleaseHeldOutputs(bool all) {
  while (!held_.empty() && (all || held_.size() > description_.behaviour.heldPictures)) {
    pending_.push_back(std::move(held_.front()));
    held_.pop_front();
    QueueWorkerEvent(METransformHaveOutput, S_OK);
  }
}

std::chrono::microseconds H264EncoderTransform::EncodeTime() const {
  const std::uint64_t area = static_cast<std::uint64_t>(settings_.width) * static_cast<std::uint64_t>(settings_.height);
  return std::chrono::microseconds(description_.behaviour.encodeMicrosecondsAt1080p * area / (1920ull * 1080ull));
}

HRESULT H264EncoderTransform::ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD /*flags*/) {
  EMULATED_CALL("IMFTransform::ProcessInput", Self(), nullptr, inputStreamId);
  HRESULT hr = CheckUnlocked();
  if (SUCCEEDED(hr)) hr = CheckStream(inputStreamId, true);
  if (FAILED(hr)) return hr;
  if (sample == nullptr) return E_POINTER;
  if (inputType_ == nullptr || outputType_ == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  Picture picture;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (description_.asynchronous ? inputRequests_ == 0 || draining_ : !pending_.empty()) return MF_E_NOTACCEPTING;
    picture.index = inputs_;
  }
  const EncoderBehaviour& behaviour = description_.behaviour;
  if (behaviour.failsInputFrom && picture.index >= *behaviour.failsInputFrom) {
    if (behaviour.removesAdapterDevice && description_.adapterLuid && !adapterDeviceRemoved_) {
      adapterDeviceRemoved_ = true;
      RemoveDevicesOnAdapter(*description_.adapterLuid, behaviour.inputFailure);
    }
    if (behaviour.staysDead) Machine().MarkEncoderDead(description_.clsid, behaviour.inputFailure);
    return behaviour.inputFailure;
  }
  if (forceKeyFrame_) {
    picture.request =
        description_.behaviour.keyFramesAsIntra && picture.index > 0 ? PictureRequest::Intra : PictureRequest::Idr;
  }
  hr = ReadPicture(sample, picture);
  if (FAILED(hr)) return hr;

  if (worker_ != nullptr) {
    forceKeyFrame_ = false;
    if (picture.surface != nullptr) picture.sample = sample;  // a copied picture needs its sample no more
    // Under a test's manual clock the picture takes no time.
    if (!Machine().Clock().IsManual()) picture.encodeTime = EncodeTime();
    return SubmitToWorker(std::move(picture));
  }
  hr = ReadSurface(picture);
  if (SUCCEEDED(hr)) hr = EncodePicture(picture, pending_);
  if (FAILED(hr)) return hr;
  forceKeyFrame_ = false;
  std::lock_guard<std::mutex> lock(stateMutex_);
  ++inputs_;
  if (!description_.asynchronous) return S_OK;
  --inputRequests_;
  hr = events_->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
  const auto& errorAfter = description_.behaviour.errorEventAfterInputs;
  if (SUCCEEDED(hr) && errorAfter && inputs_ == *errorAfter) {
    hr = events_->QueueEventParamVar(MEError, GUID_NULL, description_.behaviour.errorEventStatus, nullptr);
  }
  return hr;
}

HRESULT H264EncoderTransform::SubmitToWorker(Picture picture) {
  // Like a GPU driver: the picture is queued and ProcessInput returns. The
  // worker reads the surface, lets go of the sample, encodes in its own
  // time and announces the output (METransformHaveOutput) and its room for
  // more (METransformNeedInput) from its own thread.
  std::shared_ptr<Picture> shared;
  try {
    shared = std::make_shared<Picture>(std::move(picture));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!worker_->Submit([this, shared] { EncodeOnWorker(*shared); })) return E_OUTOFMEMORY;
  ++inputs_;
  --inputRequests_;
  ++inFlight_;
  return S_OK;
}

void H264EncoderTransform::EncodeOnWorker(Picture& picture) {
  InternalWork internal;
  const auto started = std::chrono::steady_clock::now();
  const auto& dropped = description_.behaviour.droppedInputs;
  const bool drops = std::find(dropped.begin(), dropped.end(), picture.index) != dropped.end();
  if (!drops && description_.behaviour.beforeEncoding) description_.behaviour.beforeEncoding(picture.index);
  HRESULT hr = drops ? S_FALSE : ReadSurface(picture);
  // Read (or dropped): the sample goes back to its owner now.
  picture.surface.Reset();
  picture.sample.Reset();
  if (hr == S_OK) hr = EncodePicture(picture, held_);
  if (picture.encodeTime.count() > 0) std::this_thread::sleep_until(started + picture.encodeTime);
  std::lock_guard<std::mutex> lock(stateMutex_);
  --inFlight_;
  if (FAILED(hr)) QueueWorkerEvent(MEError, hr);
  ReleaseHeldOutputs(/*all=*/false);
  RequestFreeInputs();
  FlushWorkerEvents();
}

HRESULT H264EncoderTransform::AttachDeviceManager(ULONG_PTR parameter) {
  QuenlorNative::ComPtr<IMFDXGIDeviceManager> manager;
  HRESULT hr = reinterpret_cast<IUnknown*>(parameter)->QueryInterface(IID_IMFDXGIDeviceManager,
                                                                      reinterpret_cast<void**>(manager.GetAddressOf()));
  DxgiDeviceManager* emulated = SUCCEEDED(hr) ? DxgiDeviceManager::From(manager.Get()) : nullptr;
  if (emulated == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  HANDLE handle = nullptr;
  hr = emulated->Open(&handle);
  if (FAILED(hr)) return hr;
  QuenlorNative::ComPtr<ID3D11Device> device;
  hr = emulated->Service(handle, IID_ID3D11Device, reinterpret_cast<void**>(device.GetAddressOf()));
  if (FAILED(hr)) {
    emulated->Close(handle);
    return hr;
  }
  deviceManager_ = manager;
  deviceHandle_ = handle;
  device_ = device;
  return S_OK;
}

void H264EncoderTransform::DetachDeviceManager() {
  if (deviceManager_ != nullptr) DxgiDeviceManager::From(deviceManager_.Get())->Close(deviceHandle_);
  deviceManager_.Reset();
  deviceHandle_ = nullptr;
  device_.Reset();
}

HRESULT H264EncoderTransform::TakeSurface(IMFMediaBuffer* buffer, Picture& picture) {
  // A surface of another device (or of none given) is refused, as drivers refuse it.
  const DxgiSurfaceBuffer* surface = DxgiSurfaceBuffer::From(buffer);
  if (device_ == nullptr || &surface->Texture().Owner() != Device::From(device_.Get())) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC& desc = surface->Texture().Desc();
  if (desc.Format != DXGI_FORMAT_NV12 || desc.Width != static_cast<UINT>(settings_.width) ||
      desc.Height != static_cast<UINT>(settings_.height)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  picture.surface = buffer;
  return S_OK;
}

HRESULT H264EncoderTransform::ReadPicture(IMFSample* sample, Picture& picture) {
  // Like a real encoder: a sample needs a time stamp and a whole NV12 frame.
  HRESULT hr = sample->GetSampleTime(&picture.time);
  if (FAILED(hr)) return hr;
  if (FAILED(sample->GetSampleDuration(&picture.duration))) picture.duration = 0;
  // A removed device takes its encoder with it, whatever the input.
  if (device_ != nullptr) {
    const HRESULT removed = device_->GetDeviceRemovedReason();
    if (FAILED(removed)) return removed;
  }
  DWORD buffers = 0;
  hr = sample->GetBufferCount(&buffers);
  if (FAILED(hr)) return hr;
  if (buffers == 1) {
    // A GPU surface is read where the encoder reads it: on the GPU, later.
    QuenlorNative::ComPtr<IMFMediaBuffer> first;
    hr = sample->GetBufferByIndex(0, first.GetAddressOf());
    if (FAILED(hr)) return hr;
    if (DxgiSurfaceBuffer::From(first.Get()) != nullptr) return TakeSurface(first.Get(), picture);
  }
  QuenlorNative::ComPtr<IMFMediaBuffer> buffer;
  hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  DWORD length = 0;
  hr = buffer->Lock(&data, nullptr, &length);
  if (FAILED(hr)) return hr;
  const std::size_t frameSize = static_cast<std::size_t>(settings_.width) * settings_.height * 3 / 2;
  if (length < frameSize) {
    hr = MF_E_BUFFERTOOSMALL;
  } else {
    try {
      picture.nv12.assign(data, data + frameSize);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  buffer->Unlock();
  return hr;
}

HRESULT H264EncoderTransform::ReadSurface(Picture& picture) {
  if (picture.surface == nullptr) return S_OK;
  // The device may have gone since the picture was handed over.
  const HRESULT removed = device_ != nullptr ? device_->GetDeviceRemovedReason() : E_UNEXPECTED;
  if (FAILED(removed)) return removed;
  const DxgiSurfaceBuffer* surface = DxgiSurfaceBuffer::From(picture.surface.Get());
  picture.surfacePages = surface->Snapshot(picture.surfacePitch, picture.surfaceRows);
  return S_OK;
}

HRESULT H264EncoderTransform::EncodePicture(const Picture& picture, std::deque<PendingOutput>& into) {
  const auto& dropped = description_.behaviour.droppedInputs;
  if (std::find(dropped.begin(), dropped.end(), picture.index) != dropped.end()) return S_FALSE;
  if (worker_ == nullptr && description_.behaviour.beforeEncoding) description_.behaviour.beforeEncoding(picture.index);
  PendingOutput output;
  output.time = picture.time;
  output.duration = picture.duration;
  if (picture.surface != nullptr && !picture.surfacePages) return E_UNEXPECTED;  // ReadSurface comes first
  const std::size_t width = static_cast<std::size_t>(settings_.width);
  const std::size_t lumaRows = picture.surfacePages ? picture.surfaceRows : static_cast<std::size_t>(settings_.height);
  const std::size_t pitch = picture.surfacePages ? picture.surfacePitch : width;
  const std::uint8_t* luma = picture.surfacePages ? picture.surfacePages.Bytes() : picture.nv12.data();
  HRESULT hr = session_.Encode(luma, luma + pitch * lumaRows, pitch, picture.time, picture.request, output.picture);
  if (FAILED(hr)) return hr;
  try {
    output.picture.data = Frame(output.picture.data);
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (std::uint32_t copy = 1; copy < description_.behaviour.outputsPerInput; ++copy) into.push_back(output);
    into.push_back(std::move(output));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void H264EncoderTransform::QuiesceWorker() {
  if (worker_ != nullptr) worker_->Finish();
}

std::vector<std::uint8_t> H264EncoderTransform::Frame(const std::vector<std::uint8_t>& encoded) const {
  return description_.behaviour.framing == EncodedFraming::AnnexBThreeByte ? ToThreeByteStartCodes(encoded) : encoded;
}

HRESULT H264EncoderTransform::ProcessOutput(DWORD /*flags*/, DWORD outputBufferCount,
                                            MFT_OUTPUT_DATA_BUFFER* outputSamples, DWORD* status) {
  EMULATED_CALL("IMFTransform::ProcessOutput", Self());
  HRESULT hr = CheckUnlocked();
  if (FAILED(hr)) return hr;
  if (outputBufferCount != 1 || outputSamples == nullptr || status == nullptr) return E_INVALIDARG;
  *status = 0;
  MFT_OUTPUT_DATA_BUFFER& target = outputSamples[0];
  target.dwStatus = 0;
  if (FAILED(CheckStream(target.dwStreamID, false))) return MF_E_INVALIDSTREAMNUMBER;
  if (outputType_ == nullptr || awaitingNewOutputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (pending_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;

  auto& changes = description_.behaviour.streamChangeBeforeOutputs;
  const auto change = std::find(changes.begin(), changes.end(), outputs_);
  if (change != changes.end()) {
    changes.erase(change);
    awaitingNewOutputType_ = true;
    target.dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
    if (description_.behaviour.outputStreamIdAfterChange) {
      outputStreamId_ = *description_.behaviour.outputStreamIdAfterChange;
      *status = MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS;
    }
    return MF_E_TRANSFORM_STREAM_CHANGE;
  }
  auto& empties = description_.behaviour.emptySampleBeforeOutputs;
  const auto empty = std::find(empties.begin(), empties.end(), outputs_);
  if (empty != empties.end()) {
    empties.erase(empty);
    return DeliverEmptySample(target);
  }

  const PendingOutput& output = pending_.front();
  const auto size = static_cast<DWORD>(output.picture.data.size());
  QuenlorNative::ComPtr<IMFSample> sample;
  QuenlorNative::ComPtr<IMFMediaBuffer> buffer;
  if (description_.behaviour.providesSamples) {
    if (target.pSample != nullptr) return E_INVALIDARG;
    hr = MakeObject<Sample>(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = MemoryBuffer::Create(size, 16, buffer.GetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
  } else {
    if (target.pSample == nullptr) return E_INVALIDARG;
    sample = target.pSample;
    hr = sample->GetBufferByIndex(0, buffer.GetAddressOf());
  }
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  DWORD maxLength = 0;
  hr = buffer->Lock(&data, &maxLength, nullptr);
  if (FAILED(hr)) return hr;
  if (maxLength < size) {
    buffer->Unlock();
    return MF_E_BUFFERTOOSMALL;
  }
  std::memcpy(data, output.picture.data.data(), size);
  buffer->Unlock();
  hr = buffer->SetCurrentLength(size);
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(output.time);
  if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(output.duration);
  if (SUCCEEDED(hr) && output.picture.keyFrame && description_.behaviour.cleanPointOnKeyFrames) {
    hr = sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
  }
  if (FAILED(hr)) return hr;
  if (description_.behaviour.providesSamples) target.pSample = sample.Detach();
  pending_.pop_front();
  ++outputs_;
  if (description_.behaviour.flagsIncompleteOutput && !description_.asynchronous && !pending_.empty()) {
    target.dwStatus |= MFT_OUTPUT_DATA_BUFFER_INCOMPLETE;
  }
  // A worker asks for input as it takes each picture, not as outputs leave.
  return worker_ != nullptr ? S_OK : RequestInput();
}

HRESULT H264EncoderTransform::DeliverEmptySample(MFT_OUTPUT_DATA_BUFFER& target) {
  QuenlorNative::ComPtr<IMFSample> sample;
  QuenlorNative::ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = S_OK;
  if (description_.behaviour.providesSamples) {
    if (target.pSample != nullptr) return E_INVALIDARG;
    hr = MakeObject<Sample>(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = MemoryBuffer::Create(0, 16, buffer.GetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
  } else {
    if (target.pSample == nullptr) return E_INVALIDARG;
    sample = target.pSample;
    hr = sample->GetBufferByIndex(0, buffer.GetAddressOf());
    if (SUCCEEDED(hr)) hr = buffer->SetCurrentLength(0);
  }
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(pending_.front().time);
  if (FAILED(hr)) return hr;
  if (description_.behaviour.providesSamples) target.pSample = sample.Detach();
  return S_OK;
}

HRESULT H264EncoderTransform::IsSupported(const GUID* api) {
  EMULATED_CALL("ICodecAPI::IsSupported", static_cast<ICodecAPI*>(this), api);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (api == nullptr) return E_POINTER;
  if (Contains(description_.behaviour.refusedCodecProperties, *api)) return E_NOTIMPL;
  for (const GUID* known : kCodecProperties) {
    if (*known == *api) return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT H264EncoderTransform::GetValue(const GUID* api, VARIANT* value) {
  EMULATED_CALL("ICodecAPI::GetValue", static_cast<ICodecAPI*>(this), api);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (api == nullptr || value == nullptr) return E_POINTER;
  VariantInit(value);
  value->vt = VT_UI4;
  if (*api == CODECAPI_AVEncCommonRateControlMode && settings_.rateControlMode >= 0) {
    value->ulVal = static_cast<ULONG>(settings_.rateControlMode);
  } else if (*api == CODECAPI_AVEncCommonMeanBitRate) {
    value->ulVal = settings_.meanBitrate;
  } else if (*api == CODECAPI_AVEncCommonMaxBitRate) {
    value->ulVal = settings_.maxBitrate;
  } else if (*api == CODECAPI_AVEncMPVGOPSize) {
    value->ulVal = settings_.gopSize;
  } else if (*api == CODECAPI_AVEncSliceControlSize) {
    value->ulVal = settings_.sliceMacroblocks;
  } else {
    value->vt = VT_EMPTY;
    return E_NOTIMPL;
  }
  return S_OK;
}

HRESULT H264EncoderTransform::SetValue(const GUID* api, VARIANT* value) {
  EMULATED_CALL("ICodecAPI::SetValue", static_cast<ICodecAPI*>(this), api,
                value == nullptr ? std::optional<std::uint64_t>{} : std::optional<std::uint64_t>{value->ulVal});
  if (shutDown_) return MF_E_SHUTDOWN;
  if (api == nullptr || value == nullptr) return E_POINTER;
  const EncoderBehaviour& behaviour = description_.behaviour;
  if (FAILED(IsSupported(api))) return Contains(behaviour.refusedCodecProperties, *api) ? E_INVALIDARG : E_NOTIMPL;
  const bool isBoolean = *api == CODECAPI_AVEncCommonRealTime || *api == CODECAPI_AVLowLatencyMode;
  if (value->vt != (isBoolean ? VT_BOOL : VT_UI4)) return E_INVALIDARG;
  const ULONG number = value->ulVal;
  const X264Settings before = settings_;
  if (*api == CODECAPI_AVEncCommonRateControlMode) {
    if (number > 4 || std::find(behaviour.refusedRateControlModes.begin(), behaviour.refusedRateControlModes.end(),
                                number) != behaviour.refusedRateControlModes.end()) {
      return E_INVALIDARG;
    }
    settings_.rateControlMode = number;
  } else if (*api == CODECAPI_AVEncCommonMeanBitRate) {
    settings_.meanBitrate = number;
  } else if (*api == CODECAPI_AVEncCommonMaxBitRate) {
    settings_.maxBitrate = number;
  } else if (*api == CODECAPI_AVEncMPVGOPSize) {
    settings_.gopSize = number;
  } else if (*api == CODECAPI_AVEncSliceControlSize) {
    settings_.sliceMacroblocks = number;
  } else if (*api == CODECAPI_AVEncMPVDefaultBPictureCount) {
    if (number != 0) return E_INVALIDARG;  // this encoder makes no B-frames
  } else if (*api == CODECAPI_AVEncVideoForceKeyFrame) {
    forceKeyFrame_ = number != 0;
  }
  // Rate and GOP changes on an open stream take effect on the next frame; a
  // refused one leaves the stream as it was.
  if (!session_.IsOpen()) return S_OK;
  const HRESULT hr = ConfigureEncoder();
  if (FAILED(hr)) settings_ = before;
  return hr;
}

HRESULT H264EncoderTransform::GetEvent(DWORD flags, IMFMediaEvent** event) {
  EMULATED_CALL("IMFMediaEventGenerator::GetEvent", static_cast<IMFMediaEventGenerator*>(this), nullptr, flags);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (event == nullptr) return E_POINTER;
  *event = nullptr;
  const auto& failAfter = description_.behaviour.eventsFailAfterInputs;
  if (failAfter) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (inputs_ >= *failAfter) return description_.behaviour.eventFailure;
  }
  return events_->GetEvent(flags, event);
}

HRESULT H264EncoderTransform::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  EMULATED_CALL("IMFMediaEventGenerator::BeginGetEvent", static_cast<IMFMediaEventGenerator*>(this));
  if (shutDown_) return MF_E_SHUTDOWN;
  const auto& failAfter = description_.behaviour.eventsFailAfterInputs;
  if (failAfter) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (inputs_ >= *failAfter) return description_.behaviour.eventFailure;
  }
  return events_->BeginGetEvent(callback, state);
}

HRESULT H264EncoderTransform::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  EMULATED_CALL("IMFMediaEventGenerator::EndGetEvent", static_cast<IMFMediaEventGenerator*>(this));
  if (shutDown_) return MF_E_SHUTDOWN;
  return events_->EndGetEvent(result, event);
}

HRESULT H264EncoderTransform::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                         const PROPVARIANT* value) {
  EMULATED_CALL("IMFMediaEventGenerator::QueueEvent", static_cast<IMFMediaEventGenerator*>(this), nullptr, type);
  if (shutDown_) return MF_E_SHUTDOWN;
  return events_->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT H264EncoderTransform::Shutdown() {
  EMULATED_CALL("IMFShutdown::Shutdown", static_cast<IMFShutdown*>(this));
  if (shutDown_) return S_OK;
  shutDown_ = true;
  if (worker_ != nullptr) worker_->Stop();
  DetachDeviceManager();
  if (events_ != nullptr) events_->Shutdown();
  std::lock_guard<std::mutex> lock(stateMutex_);
  pending_.clear();
  held_.clear();
  session_.Close();
  return S_OK;
}

void* H264EncoderTransform::FindInterface(REFIID iid) {
  if (iid == IID_IMFTransform) return static_cast<IMFTransform*>(this);
  if (iid == IID_ICodecAPI && description_.behaviour.offersCodecApi) return static_cast<ICodecAPI*>(this);
  if (iid == IID_IMFMediaEventGenerator && description_.asynchronous) {
    return static_cast<IMFMediaEventGenerator*>(this);
  }
  if (iid == IID_IMFShutdown && description_.behaviour.supportsShutdown) return static_cast<IMFShutdown*>(this);
  return nullptr;
}

HRESULT CreateH264EncoderTransform(const EncoderDescription& description, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Building the object is the emulation's own work, whoever asked for it.
  const InternalWork internal;
  const HRESULT dead = Machine().DeadEncoderReason(description.clsid);
  if (FAILED(dead)) return dead;
  // Owned from the start, so that an allocation failing while it is made
  // releases it; a COM entry point answers E_OUTOFMEMORY rather than throw.
  QuenlorNative::ComPtr<H264EncoderTransform> transform;
  try {
    transform.Attach(new H264EncoderTransform(description));
    HRESULT hr = transform->Initialize();
    if (SUCCEEDED(hr)) hr = transform->QueryInterface(iid, object);
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace QuenlorEmulation
