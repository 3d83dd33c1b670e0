// Media Foundation's core objects: plain attribute stores, media types,
// memory buffers and samples.
#pragma once

#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <mutex>

#include "emulation/mf/AttributeItems.h"

namespace QuenlorEmulation {

// Makes one of the emulation's own objects without consulting the machine:
// the public MFCreate* functions and the emulated objects' internal work both
// come here. Allocation failure is E_OUTOFMEMORY, never an exception.
template <class Object, class Interface, class... Arguments>
HRESULT MakeObject(Interface** out, Arguments&&... arguments) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Object* object = new (std::nothrow) Object(std::forward<Arguments>(arguments)...);
  if (object == nullptr) return E_OUTOFMEMORY;
  *out = object;
  return S_OK;
}

class Attributes final : public AttributeStore<IMFAttributes> {};

class MediaType final : public AttributeStore<IMFMediaType> {
 public:
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) override;
  HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) override;

 protected:
  void* FindInterface(REFIID iid) override;
};

// A buffer in system memory whose data starts at the requested alignment.
// New contents are a sentinel, so that a reader of bytes nobody wrote sees
// the same wrong bytes every time.
class MemoryBuffer final : public ComObject<IMFMediaBuffer> {
 public:
  static constexpr BYTE kSentinel = 0xA5;

  // `alignment` is a power of two in bytes.
  static HRESULT Create(DWORD maxLength, std::size_t alignment, IMFMediaBuffer** buffer);

  HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
  HRESULT STDMETHODCALLTYPE Unlock() override;
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* currentLength) override;
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD currentLength) override;
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) override;

  BYTE* Data() { return data_; }

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  MemoryBuffer(std::unique_ptr<BYTE[]> storage, BYTE* data, DWORD maxLength);

  std::unique_ptr<BYTE[]> storage_;
  BYTE* data_ = nullptr;
  DWORD maxLength_;
  DWORD currentLength_ = 0;
  std::uint32_t locks_ = 0;
};

// A sample; made by MFCreateTrackedSample it also answers IMFTrackedSample.
class Sample final : public AttributeStore<IMFSample, IMFTrackedSample> {
 public:
  explicit Sample(bool tracked = false) : tracked_(tracked) {}

  HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override;
  HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override;
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override;
  HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override;
  HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override;
  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override;
  HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override;
  HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override;
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* totalLength) override;
  // IMFTrackedSample
  HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback* sampleAllocator, IUnknown* state) override;

 protected:
  void* FindInterface(REFIID iid) override;
  bool LivesOnAfterLastRelease() override;

 private:
  const bool tracked_;
  std::mutex allocatorMutex_;
  QuenlorNative::ComPtr<IMFAsyncCallback> allocator_;
  QuenlorNative::ComPtr<IUnknown> allocatorState_;
  DWORD flags_ = 0;
  std::optional<LONGLONG> time_;
  std::optional<LONGLONG> duration_;
  std::vector<QuenlorNative::ComPtr<IMFMediaBuffer>> buffers_;
};

}  // namespace QuenlorEmulation
