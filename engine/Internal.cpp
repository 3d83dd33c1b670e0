/*
 * Ties COM and Media Foundation resources to object lifetime and supplies small calculations for
 * encoder identity, buffers and ratios. The destructors undo only what was really acquired, so
 * callers can return early at any step. The free functions keep no state between calls.
 */
#include "engine/Internal.h"

#include <sstream>

namespace QuenlorNative::Internal {

// S_FALSE means the thread was already initialized, yet it still counts and needs its own
// CoUninitialize. RPC_E_CHANGED_MODE added nothing, so it must not be balanced.
ScopedComInitializer::ScopedComInitializer()
    : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), shouldUninitialize_(result_ == S_OK || result_ == S_FALSE) {}

ScopedComInitializer::~ScopedComInitializer() {
  if (shouldUninitialize_) CoUninitialize();
}

ActivationArray::~ActivationArray() {
  if (activations_ == nullptr) return;
  for (UINT32 index = 0; index < count_; ++index) {
    if (activations_[index] != nullptr) activations_[index]->Release();
  }
  CoTaskMemFree(activations_);
}

void OutputDataBuffer::Release() {
  if (buffer_.pEvents != nullptr) {
    buffer_.pEvents->Release();
    buffer_.pEvents = nullptr;
  }
  // The supplied sample belongs to the caller; releasing it here would drop a reference this
  // object does not own. Clearing the pointers makes a second Release harmless.
  if (buffer_.pSample != nullptr && buffer_.pSample != supplied_) buffer_.pSample->Release();
  buffer_.pSample = nullptr;
}

std::wstring BuildHardwareEncoderKey(const std::wstring& encoderName, IMFActivate* activation,
                                     IDXGIAdapter1* adapter) {
  std::wstring classId = L"unknown-clsid";
  CLSID clsid{};
  wchar_t registryForm[kGuidStringLength] = {};
  if (activation != nullptr && SUCCEEDED(activation->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) &&
      StringFromGUID2(clsid, registryForm, kGuidStringLength) > 0) {
    classId = registryForm;
  }
  std::wstring adapterPart = L"unrestricted";
  DXGI_ADAPTER_DESC1 description{};
  if (adapter != nullptr && SUCCEEDED(adapter->GetDesc1(&description))) {
    std::wostringstream luid;
    // HighPart is signed; the cast makes the type explicit before it is printed as hexadecimal.
    luid << std::uppercase << std::hex << static_cast<std::uint32_t>(description.AdapterLuid.HighPart) << L':'
         << description.AdapterLuid.LowPart;
    adapterPart = luid.str();
  }
  return encoderName + L"|" + classId + L"|" + adapterPart;
}

HRESULT CreateStreamBuffer(DWORD size, DWORD alignment, IMFMediaBuffer** buffer) {
  // A stream's cbAlignment is a byte count; MFCreateAlignedMemoryBuffer takes
  // the alignment minus one (MF_16_BYTE_ALIGNMENT is 0x0F).
  return alignment == 0 ? MFCreateMemoryBuffer(size, buffer) : MFCreateAlignedMemoryBuffer(size, alignment - 1, buffer);
}

std::uint32_t GreatestCommonDivisor(std::uint32_t first, std::uint32_t second) {
  while (second != 0) {
    const std::uint32_t remainder = first % second;
    first = second;
    second = remainder;
  }
  return first == 0 ? 1 : first;
}

std::uint32_t CalculateOutputBufferSize(std::uint32_t width, std::uint32_t height, std::uint32_t requestedSize) {
  if (requestedSize != 0) return requestedSize;
  constexpr std::uint64_t kHeadroom = 65536;
  constexpr std::uint64_t kSmallest = 1048576;
  constexpr std::uint64_t kLargest = 67108864;
  // NV12 needs 1.5 bytes per pixel. 1280x720 gives 1382400 + 65536 = 1447936; 640x480 gives 526336
  // and is raised to 1048576. A nonzero requested size skips both limits.
  const std::uint64_t size = static_cast<std::uint64_t>(width) * height * 3 / 2 + kHeadroom;
  return static_cast<std::uint32_t>(std::min(kLargest, std::max(kSmallest, size)));
}

}  // namespace QuenlorNative::Internal
