// Media Foundation's core objects: plain attribute stores, media types,
// memory buffers and samples.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "emulation/mf/AttributeItems.h"

namespace QuenlorEmulation {

class Attributes final : public AttributeStore<IMFAttributes> {};

class MediaType final : public AttributeStore<IMFMediaType> {
 public:
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) override;

 protected:
  void* FindInterface(REFIID iid) override;
};

// A buffer in system memory whose data starts at the requested alignment.
class MemoryBuffer final : public ComObject<IMFMediaBuffer> {
 public:
  // `alignment` is a power of two in bytes.
  MemoryBuffer(DWORD maxLength, std::size_t alignment);

  HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
  HRESULT STDMETHODCALLTYPE Unlock() override;
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* currentLength) override;
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD currentLength) override;
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) override;

  BYTE* Data() { return data_; }

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  std::unique_ptr<BYTE[]> storage_;
  BYTE* data_ = nullptr;
  DWORD maxLength_;
  DWORD currentLength_ = 0;
  std::uint32_t locks_ = 0;
};

class Sample final : public AttributeStore<IMFSample> {
 public:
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

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  DWORD flags_ = 0;
  std::optional<LONGLONG> time_;
  std::optional<LONGLONG> duration_;
  std::vector<QuenlorNative::ComPtr<IMFMediaBuffer>> buffers_;
};

}  // namespace QuenlorEmulation
