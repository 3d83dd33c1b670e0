#include "emulation/mf/CoreObjects.h"

#include <cstring>
#include <new>

#include "emulation/mf/Async.h"
#include "emulation/mf/Functions.h"

namespace QuenlorEmulation {

HRESULT MediaType::GetMajorType(GUID* majorType) {
  EMULATED_CALL("IMFMediaType::GetMajorType", Self());
  return items_.GetGUID(MF_MT_MAJOR_TYPE, majorType);
}

HRESULT MediaType::IsEqual(IMFMediaType* other, DWORD* flags) {
  EMULATED_CALL("IMFMediaType::IsEqual", Self());
  if (other == nullptr || flags == nullptr) return E_POINTER;
  *flags = 0;
  const auto* theirs = dynamic_cast<MediaType*>(other);
  if (theirs == nullptr) return E_INVALIDARG;
  GUID major{};
  GUID otherMajor{};
  if (FAILED(items_.GetGUID(MF_MT_MAJOR_TYPE, &major)) ||
      FAILED(theirs->items_.GetGUID(MF_MT_MAJOR_TYPE, &otherMajor))) {
    return E_INVALIDARG;
  }
  if (major == otherMajor) *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
  if (items_.SameItem(MF_MT_SUBTYPE, theirs->items_)) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
  // The type with fewer items is looked for in the other.
  const bool fewer = items_.Count() <= theirs->items_.Count();
  const AttributeItems& smaller = fewer ? items_ : theirs->items_;
  const AttributeItems& larger = fewer ? theirs->items_ : items_;
  if (smaller.IsSubsetOf(larger, {&MF_MT_USER_DATA, &MF_MT_FRAME_RATE_RANGE_MIN, &MF_MT_FRAME_RATE_RANGE_MAX})) {
    *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
  }
  if (items_.SameItem(MF_MT_USER_DATA, theirs->items_)) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
  constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                         MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
  return *flags == kAll ? S_OK : S_FALSE;
}

void* MediaType::FindInterface(REFIID iid) {
  if (iid == IID_IMFMediaType) return static_cast<IMFMediaType*>(this);
  return AttributeStore::FindInterface(iid);
}

HRESULT MemoryBuffer::Create(DWORD maxLength, std::size_t alignment, IMFMediaBuffer** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = nullptr;
  const std::size_t size = static_cast<std::size_t>(maxLength) + alignment;
  std::unique_ptr<BYTE[]> storage(new (std::nothrow) BYTE[size]);
  if (storage == nullptr) return E_OUTOFMEMORY;
  std::memset(storage.get(), kSentinel, size);
  const auto address = reinterpret_cast<std::uintptr_t>(storage.get());
  BYTE* data = storage.get() + ((alignment - address % alignment) % alignment);
  auto* created = new (std::nothrow) MemoryBuffer(std::move(storage), data, maxLength);
  if (created == nullptr) return E_OUTOFMEMORY;
  *buffer = created;
  return S_OK;
}

MemoryBuffer::MemoryBuffer(std::unique_ptr<BYTE[]> storage, BYTE* data, DWORD maxLength)
    : storage_(std::move(storage)), data_(data), maxLength_(maxLength) {}

HRESULT MemoryBuffer::Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) {
  EMULATED_CALL("IMFMediaBuffer::Lock", static_cast<IMFMediaBuffer*>(this));
  if (buffer == nullptr) return E_POINTER;
  ++locks_;
  *buffer = data_;
  if (maxLength != nullptr) *maxLength = maxLength_;
  if (currentLength != nullptr) *currentLength = currentLength_;
  return S_OK;
}

HRESULT MemoryBuffer::Unlock() {
  EMULATED_CALL("IMFMediaBuffer::Unlock", static_cast<IMFMediaBuffer*>(this));
  if (locks_ == 0) return MF_E_INVALIDREQUEST;
  --locks_;
  return S_OK;
}

HRESULT MemoryBuffer::GetCurrentLength(DWORD* currentLength) {
  EMULATED_CALL("IMFMediaBuffer::GetCurrentLength", static_cast<IMFMediaBuffer*>(this));
  if (currentLength == nullptr) return E_POINTER;
  *currentLength = currentLength_;
  return S_OK;
}

HRESULT MemoryBuffer::SetCurrentLength(DWORD currentLength) {
  EMULATED_CALL("IMFMediaBuffer::SetCurrentLength", static_cast<IMFMediaBuffer*>(this), nullptr, currentLength);
  if (currentLength > maxLength_) return E_INVALIDARG;
  currentLength_ = currentLength;
  return S_OK;
}

HRESULT MemoryBuffer::GetMaxLength(DWORD* maxLength) {
  EMULATED_CALL("IMFMediaBuffer::GetMaxLength", static_cast<IMFMediaBuffer*>(this));
  if (maxLength == nullptr) return E_POINTER;
  *maxLength = maxLength_;
  return S_OK;
}

void* MemoryBuffer::FindInterface(REFIID iid) {
  return iid == IID_IMFMediaBuffer ? static_cast<IMFMediaBuffer*>(this) : nullptr;
}

HRESULT Sample::GetSampleFlags(DWORD* flags) {
  EMULATED_CALL("IMFSample::GetSampleFlags", Self());
  if (flags == nullptr) return E_POINTER;
  *flags = flags_;
  return S_OK;
}

HRESULT Sample::SetSampleFlags(DWORD flags) {
  EMULATED_CALL("IMFSample::SetSampleFlags", Self(), nullptr, flags);
  flags_ = flags;
  return S_OK;
}

HRESULT Sample::GetSampleTime(LONGLONG* time) {
  EMULATED_CALL("IMFSample::GetSampleTime", Self());
  if (time == nullptr) return E_POINTER;
  if (!time_) return MF_E_NO_SAMPLE_TIMESTAMP;
  *time = *time_;
  return S_OK;
}

HRESULT Sample::SetSampleTime(LONGLONG time) {
  EMULATED_CALL("IMFSample::SetSampleTime", Self(), nullptr, static_cast<std::uint64_t>(time));
  time_ = time;
  return S_OK;
}

HRESULT Sample::GetSampleDuration(LONGLONG* duration) {
  EMULATED_CALL("IMFSample::GetSampleDuration", Self());
  if (duration == nullptr) return E_POINTER;
  if (!duration_) return MF_E_NO_SAMPLE_DURATION;
  *duration = *duration_;
  return S_OK;
}

HRESULT Sample::SetSampleDuration(LONGLONG duration) {
  EMULATED_CALL("IMFSample::SetSampleDuration", Self(), nullptr, static_cast<std::uint64_t>(duration));
  duration_ = duration;
  return S_OK;
}

HRESULT Sample::GetBufferCount(DWORD* count) {
  EMULATED_CALL("IMFSample::GetBufferCount", Self());
  if (count == nullptr) return E_POINTER;
  *count = static_cast<DWORD>(buffers_.size());
  return S_OK;
}

HRESULT Sample::GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) {
  EMULATED_CALL("IMFSample::GetBufferByIndex", Self(), nullptr, index);
  if (buffer == nullptr) return E_POINTER;
  if (index >= buffers_.size()) return E_INVALIDARG;
  buffers_[index].CopyTo(buffer);
  return S_OK;
}

HRESULT Sample::ConvertToContiguousBuffer(IMFMediaBuffer** buffer) {
  EMULATED_CALL("IMFSample::ConvertToContiguousBuffer", Self());
  if (buffer == nullptr) return E_POINTER;
  *buffer = nullptr;
  if (buffers_.empty()) return E_UNEXPECTED;
  if (buffers_.size() > 1) {
    // Like the platform, join the buffers into one that replaces them.
    DWORD total = 0;
    HRESULT hr = GetTotalLength(&total);
    if (FAILED(hr)) return hr;
    QuenlorNative::ComPtr<IMFMediaBuffer> joined;
    hr = MemoryBuffer::Create(total, 16, joined.GetAddressOf());
    if (FAILED(hr)) return hr;
    BYTE* target = nullptr;
    hr = joined->Lock(&target, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    DWORD offset = 0;
    for (const auto& part : buffers_) {
      BYTE* source = nullptr;
      DWORD length = 0;
      hr = part->Lock(&source, nullptr, &length);
      if (FAILED(hr)) break;
      std::memcpy(target + offset, source, length);
      offset += length;
      part->Unlock();
    }
    joined->Unlock();
    if (FAILED(hr)) return hr;
    joined->SetCurrentLength(total);
    try {
      buffers_.assign(1, joined);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  buffers_.front().CopyTo(buffer);
  return S_OK;
}

HRESULT Sample::AddBuffer(IMFMediaBuffer* buffer) {
  EMULATED_CALL("IMFSample::AddBuffer", Self());
  if (buffer == nullptr) return E_POINTER;
  try {
    buffers_.emplace_back(buffer);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT Sample::RemoveAllBuffers() {
  EMULATED_CALL("IMFSample::RemoveAllBuffers", Self());
  buffers_.clear();
  return S_OK;
}

HRESULT Sample::GetTotalLength(DWORD* totalLength) {
  EMULATED_CALL("IMFSample::GetTotalLength", Self());
  if (totalLength == nullptr) return E_POINTER;
  DWORD total = 0;
  for (const auto& buffer : buffers_) {
    DWORD length = 0;
    const HRESULT hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr)) return hr;
    total += length;
  }
  *totalLength = total;
  return S_OK;
}

void* Sample::FindInterface(REFIID iid) {
  if (iid == IID_IMFSample) return static_cast<IMFSample*>(this);
  if (iid == IID_IMFTrackedSample && tracked_) return static_cast<IMFTrackedSample*>(this);
  return AttributeStore::FindInterface(iid);
}

HRESULT Sample::SetAllocator(IMFAsyncCallback* sampleAllocator, IUnknown* state) {
  EMULATED_CALL("IMFTrackedSample::SetAllocator", static_cast<IMFTrackedSample*>(this));
  if (sampleAllocator == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(allocatorMutex_);
  if (allocator_ != nullptr) return MF_E_NOTACCEPTING;
  allocator_ = sampleAllocator;
  // A state that is the sample itself must not keep the sample alive.
  if (state != static_cast<IMFSample*>(this) && state != static_cast<IMFTrackedSample*>(this)) allocatorState_ = state;
  return S_OK;
}

bool Sample::LivesOnAfterLastRelease() {
  QuenlorNative::ComPtr<IMFAsyncCallback> allocator;
  QuenlorNative::ComPtr<IUnknown> state;
  {
    std::lock_guard<std::mutex> lock(allocatorMutex_);
    if (allocator_ == nullptr) return false;
    allocator = std::move(allocator_);
    state = std::move(allocatorState_);
    allocator_.Reset();
    allocatorState_.Reset();
  }
  // Everybody else has let go: the sample goes back to its owner, on the
  // thread that let go last, and is freed when the owner lets go of it too.
  Revive();
  QuenlorNative::ComPtr<AsyncResult> result;
  result.Attach(new (std::nothrow) AsyncResult(nullptr, allocator.Get(), state.Get()));
  if (result == nullptr) return false;  // no memory to tell the owner: the sample is freed
  result->AttachObject(static_cast<IMFSample*>(this));
  const SystemCallback owner;
  allocator->Invoke(result.Get());
  return true;
}

}  // namespace QuenlorEmulation

using QuenlorEmulation::MakeObject;

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize) {
  EMULATED_CALL("MFCreateAttributes", nullptr, nullptr, initialSize);
  return MakeObject<QuenlorEmulation::Attributes>(attributes);
}

HRESULT MFCreateMediaType(IMFMediaType** mediaType) {
  EMULATED_CALL("MFCreateMediaType");
  return MakeObject<QuenlorEmulation::MediaType>(mediaType);
}

HRESULT MFCreateSample(IMFSample** sample) {
  EMULATED_CALL("MFCreateSample");
  return MakeObject<QuenlorEmulation::Sample>(sample);
}

HRESULT MFCreateTrackedSample(IMFTrackedSample** sample) {
  EMULATED_CALL("MFCreateTrackedSample");
  return MakeObject<QuenlorEmulation::Sample>(sample, true);
}

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
  EMULATED_CALL("MFCreateMemoryBuffer", nullptr, nullptr, maxLength);
  // Plain buffers come back 16-byte aligned on the platform too.
  return QuenlorEmulation::MemoryBuffer::Create(maxLength, 16, buffer);
}

HRESULT MFCreateAlignedMemoryBuffer(DWORD maxLength, DWORD alignment, IMFMediaBuffer** buffer) {
  EMULATED_CALL("MFCreateAlignedMemoryBuffer", nullptr, nullptr, alignment);
  // The argument is the alignment minus one (MF_16_BYTE_ALIGNMENT is 0x0F):
  // the platform refuses anything that is not one less than a power of two.
  if ((alignment & (alignment + 1)) != 0) return E_INVALIDARG;
  return QuenlorEmulation::MemoryBuffer::Create(maxLength, static_cast<std::size_t>(alignment) + 1, buffer);
}
