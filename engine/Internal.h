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
