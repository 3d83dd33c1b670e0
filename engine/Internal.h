// Small helpers of the engine that tests and other parts use by name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace QuenlorNative::Internal {

// Enters the multithreaded COM apartment for one engine call. A thread that
// already lives in a single-threaded apartment keeps it.
class ScopedComInitializer {
 public:
  ScopedComInitializer();
  ~ScopedComInitializer();
  ScopedComInitializer(const ScopedComInitializer&) = delete;
  ScopedComInitializer& operator=(const ScopedComInitializer&) = delete;

  HRESULT Result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
  bool shouldUninitialize_;
};

// The array an encoder enumeration hands back: each activation holds a
// reference and the array itself is task memory. Both are released here.
class ActivationArray {
 public:
  ActivationArray() = default;
  ~ActivationArray();
  ActivationArray(const ActivationArray&) = delete;
  ActivationArray& operator=(const ActivationArray&) = delete;

  // Out-parameters for MFTEnumEx and MFTEnum2; pass them to one call only.
  IMFActivate*** Receive() { return &activations_; }
  UINT32* ReceiveCount() { return &count_; }

  IMFActivate* const* Items() const { return activations_; }
  std::uint32_t Count() const { return activations_ != nullptr ? count_ : 0; }

 private:
  IMFActivate** activations_ = nullptr;
  UINT32 count_ = 0;
};

// The data buffer of one ProcessOutput call. The transform may hand back an
// event collection, which the caller always releases, and a sample of its
// own, which the caller releases unless it is the one it supplied.
class OutputDataBuffer {
 public:
  OutputDataBuffer(DWORD streamId, IMFSample* supplied) : buffer_{streamId, supplied, 0, nullptr}, supplied_(supplied) {}
  ~OutputDataBuffer() { Release(); }
  OutputDataBuffer(const OutputDataBuffer&) = delete;
  OutputDataBuffer& operator=(const OutputDataBuffer&) = delete;

  MFT_OUTPUT_DATA_BUFFER* Get() { return &buffer_; }
  IMFSample* Sample() const { return buffer_.pSample; }
  DWORD Status() const { return buffer_.dwStatus; }
  void Release();

 private:
  MFT_OUTPUT_DATA_BUFFER buffer_;
  IMFSample* supplied_;
};

// Bare numbers of platform calls, named.
inline constexpr DWORD kNoMessageParameter = 0;   // ProcessMessage's ulParam for messages that take none
inline constexpr DWORD kSetTypeNow = 0;           // SetInputType/SetOutputType flags: set, not MFT_SET_TYPE_TEST_ONLY
inline constexpr DWORD kNoProcessInputFlags = 0;  // ProcessInput's dwFlags, reserved
inline constexpr DWORD kNoProcessOutputFlags = 0; // ProcessOutput's dwFlags: no MFT_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER
inline constexpr DWORD kOneOutputBuffer = 1;      // one output stream, one data buffer
inline constexpr DWORD kOneStream = 1;            // GetStreamIDs array sizes of a one-in, one-out transform
inline constexpr int kGuidStringLength = 39;      // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and its terminator

// name|{class id}|LUID high:low, identifying one hardware encoder on one adapter.
std::wstring BuildHardwareEncoderKey(const std::wstring& encoderName, IMFActivate* activation,
                                     IDXGIAdapter1* adapter);

// Codec properties as the codec API takes them: VT_BOOL (VARIANT_TRUE or
// VARIANT_FALSE) and VT_UI4.
HRESULT SetBooleanCodecProperty(ICodecAPI* codecApi, const GUID& property, bool value);
HRESULT SetUnsignedCodecProperty(ICodecAPI* codecApi, const GUID& property, std::uint32_t value);

// A memory buffer of `size` bytes with the stream's alignment (0 = none needed).
HRESULT CreateStreamBuffer(DWORD size, DWORD alignment, IMFMediaBuffer** buffer);

// Euclid's algorithm; 1 when both inputs are 0.
std::uint32_t GreatestCommonDivisor(std::uint32_t first, std::uint32_t second);

// Size of an output buffer the engine allocates itself.
std::uint32_t CalculateOutputBufferSize(std::uint32_t width, std::uint32_t height, std::uint32_t requestedSize);

}  // namespace QuenlorNative::Internal
