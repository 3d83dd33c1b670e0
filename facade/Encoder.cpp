#include "facade/Encoder.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>

#include "engine/MediaFoundationH264Encoder.h"
#include "facade/Utf8.h"

namespace Quenlor {
namespace {

constexpr std::int32_t Code(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
constexpr std::int32_t kDisposed = Code(0xC00D3E85);
constexpr std::int32_t kInvalidArgument = Code(0x80070057);
constexpr std::int32_t kNullPointer = Code(0x80004003);
constexpr std::int32_t kOutOfMemory = Code(0x8007000E);
constexpr std::int32_t kFailure = Code(0x80004005);

// The texts of one guarded engine call, for each kind of exception.
struct ExceptionTexts {
  const wchar_t* withDescription;
  const wchar_t* allocation;
  const wchar_t* unknown;
};

constexpr ExceptionTexts kSetupTexts{L"Managed encoder setup exception: ",
                                     L"Native encoder setup allocation failed (0x8007000E)",
                                     L"Unknown native encoder setup exception (0x80004005)"};
constexpr ExceptionTexts kEncodeTexts{L"Managed bitmap encoding exception: ",
                                      L"Bitmap encoding allocation failed (0x8007000E)",
                                      L"Unknown bitmap encoding exception (0x80004005)"};
constexpr ExceptionTexts kCapturedTexts{L"Managed captured-frame encoding exception: ",
                                        L"Captured-frame encoding allocation failed (0x8007000E)",
                                        L"Unknown captured-frame encoding exception (0x80004005)"};
constexpr ExceptionTexts kForceKeyFrameTexts{L"Managed force-key-frame exception: ",
                                             L"Force-key-frame allocation failed (0x8007000E)",
                                             L"Unknown force-key-frame exception (0x80004005)"};

// Runs one engine call, turning the three kinds of exception into their
// result codes and texts; `mapped`, when given, tells whether one was caught.
template <class Call>
std::int32_t Guarded(const ExceptionTexts& texts, std::wstring& lastError, Call&& call, bool* mapped = nullptr) {
  if (mapped != nullptr) *mapped = true;
  try {
    const std::int32_t result = call();
    if (mapped != nullptr) *mapped = false;
    return result;
  } catch (const std::bad_alloc&) {
    lastError = texts.allocation;
    return kOutOfMemory;
  } catch (const std::exception& exception) {
    lastError = texts.withDescription + Internal::WidenUtf8(exception.what());
    return kFailure;
  } catch (...) {
    lastError = texts.unknown;
    return kFailure;
  }
}

bool IsBlank(const std::wstring& text) {
  return text.find_first_not_of(L" \t\r\n\v\f") == std::wstring::npos;
}

std::wstring Combine(const std::wstring& bridge, const std::wstring& native, const wchar_t* separator) {
  if (IsBlank(bridge)) return native;
  if (IsBlank(native)) return bridge;
  return bridge + separator + native;
}

Encoder::FrameType ConvertFrameType(QuenlorNative::EncodedFrameKind kind) {
  switch (kind) {
    case QuenlorNative::EncodedFrameKind::Idr:
      return Encoder::FrameType::IDR;
    case QuenlorNative::EncodedFrameKind::Intra:
      return Encoder::FrameType::I;
    case QuenlorNative::EncodedFrameKind::Predicted:
      return Encoder::FrameType::P;
    default:
      return Encoder::FrameType::Invalid;
  }
}

}  // namespace

BgraBitmap::BgraBitmap(std::int32_t width, std::int32_t height)
    : width_(width), height_(height),
      pixels_(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4) {}

Encoder::Encoder() : nativeEncoder_(std::make_unique<QuenlorNative::MediaFoundationH264Encoder>()) {}

Encoder::~Encoder() { Dispose(); }

std::int32_t Encoder::Setup(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond,
                            float framesPerSecond, float keyFrameIntervalSeconds, OnEncodeCallback onEncode) {
  return Setup(width, height, bitsPerSecond, framesPerSecond, keyFrameIntervalSeconds, std::move(onEncode), nullptr);
}

std::int32_t Encoder::Setup(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond,
                            float framesPerSecond, float keyFrameIntervalSeconds, OnEncodeCallback onEncode,
                            void* captureMonitor) {
  if (disposed_) {
    bridgeLastError_ = L"Encoder.Setup called after disposal (0xC00D3E85)";
    return kDisposed;
  }
  if (width <= 0 || height <= 0 || bitsPerSecond < 0 || !onEncode) {
    bridgeLastError_ = L"Validate managed encoder setup failed (0x80070057): width=" + std::to_wstring(width) +
                       L", height=" + std::to_wstring(height) + L", bitrate=" + std::to_wstring(bitsPerSecond) +
                       (onEncode ? L", callback=present" : L", callback=missing");
    return kInvalidArgument;
  }
  bridgeLastError_.clear();
  onEncode_ = std::move(onEncode);
  const std::int32_t result = Guarded(kSetupTexts, bridgeLastError_, [&] {
    return nativeEncoder_->Initialize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                      static_cast<std::uint32_t>(bitsPerSecond), framesPerSecond,
                                      keyFrameIntervalSeconds, static_cast<HMONITOR>(captureMonitor));
  });
  if (result < 0) {
    onEncode_ = nullptr;
    configuredWidth_ = 0;
    configuredHeight_ = 0;
  } else {
    configuredWidth_ = width;
    configuredHeight_ = height;
  }
  return result;
}

std::int32_t Encoder::Encode(Bitmap* bitmap) {
  if (disposed_ || nativeEncoder_ == nullptr) {
    bridgeLastError_ = L"Encoder.Encode called after shutdown (0xC00D3E85)";
    return kDisposed;
  }
  if (bitmap == nullptr) {
    bridgeLastError_ = L"Validate managed bitmap failed: bitmap is null (0x80004003)";
    return kNullPointer;
  }
  const std::int32_t width = bitmap->Width();
  const std::int32_t height = bitmap->Height();
  if (width != configuredWidth_ || height != configuredHeight_) {
    bridgeLastError_ = L"Validate managed bitmap size failed (0x80070057): actual=" + std::to_wstring(width) + L"x" +
                       std::to_wstring(height) + L", expectedWidth=" + std::to_wstring(configuredWidth_) +
                       L", expectedHeight=" + std::to_wstring(configuredHeight_);
    return kInvalidArgument;
  }
  bridgeLastError_.clear();

  std::vector<QuenlorNative::EncodedFrame> frames;
  bool locked = false;
  BitmapLock lock{};
  bool exceptionMapped = false;
  std::int32_t result = Guarded(
      kEncodeTexts, bridgeLastError_,
      [&] {
        lock = bitmap->LockBits();
        locked = true;
        return nativeEncoder_->EncodeBgra(lock.scan0, lock.stride, frames);
      },
      &exceptionMapped);
  if (exceptionMapped) frames.clear();
  if (locked) {
    try {
      bitmap->UnlockBits(lock);
    } catch (const std::exception& exception) {
      bridgeLastError_ = L"Managed bitmap UnlockBits failed: " + Internal::WidenUtf8(exception.what());
      if (!exceptionMapped) result = kFailure;
    } catch (...) {
      bridgeLastError_ = L"Managed bitmap UnlockBits failed: unknown exception";
      if (!exceptionMapped) result = kFailure;
    }
  }
  if (!EmitFrames(frames) && result >= 0) result = kFailure;
  return result;
}

std::int32_t Encoder::EncodeCapturedFrame() {
  if (disposed_ || nativeEncoder_ == nullptr) {
    bridgeLastError_ = L"Encoder.EncodeCapturedFrame called after shutdown (0xC00D3E85)";
    return kDisposed;
  }
  bridgeLastError_.clear();
  std::vector<QuenlorNative::EncodedFrame> frames;
  std::int32_t result =
      Guarded(kCapturedTexts, bridgeLastError_, [&] { return nativeEncoder_->EncodeCapturedFrame(frames); });
  if (!EmitFrames(frames) && result >= 0) result = kFailure;
  return result;
}

std::int32_t Encoder::ForceKeyFrame() {
  if (disposed_ || nativeEncoder_ == nullptr) {
    bridgeLastError_ = L"Encoder.ForceKeyFrame called after shutdown (0xC00D3E85)";
    return kDisposed;
  }
  bridgeLastError_.clear();
  return Guarded(kForceKeyFrameTexts, bridgeLastError_, [&] { return nativeEncoder_->ForceKeyFrame(); });
}

void Encoder::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  onEncode_ = nullptr;
  nativeEncoder_.reset();
}

bool Encoder::EmitFrames(const std::vector<QuenlorNative::EncodedFrame>& frames) {
  bool allDelivered = true;
  for (const QuenlorNative::EncodedFrame& frame : frames) allDelivered = EmitFrame(frame) && allDelivered;
  return allDelivered;
}

bool Encoder::EmitFrame(const QuenlorNative::EncodedFrame& frame) {
  constexpr std::size_t kLargestDelivery = 0x7FFFFFFF;
  if (!disposed_ && onEncode_ && !frame.data.empty() && frame.data.size() <= kLargestDelivery) {
    std::vector<std::uint8_t> copy(frame.data);
    const auto length = static_cast<std::int32_t>(copy.size());
    try {
      onEncode_(std::move(copy), length, ConvertFrameType(frame.kind));
    } catch (const std::exception& exception) {
      bridgeLastError_ = L"Managed encoder output callback failed: " + Internal::WidenUtf8(exception.what());
      return false;
    } catch (...) {
      bridgeLastError_ = L"Managed encoder output callback failed: unknown exception";
      return false;
    }
    return true;
  }
  bridgeLastError_ = std::wstring(L"Validate managed encoder output failed: disposed=") +
                     (disposed_ ? L"True" : L"False") + L", callback=" + (onEncode_ ? L"present" : L"missing") +
                     L", bytes=" + std::to_wstring(frame.data.size());
  return false;
}

bool Encoder::IsHardwareAccelerated() const {
  return !disposed_ && nativeEncoder_ != nullptr && nativeEncoder_->IsHardwareAccelerated();
}

bool Encoder::IsWindowsGraphicsCaptureActive() const {
  return !disposed_ && nativeEncoder_ != nullptr && nativeEncoder_->IsWindowsGraphicsCaptureActive();
}

bool Encoder::IsNativeCaptureActive() const {
  return !disposed_ && nativeEncoder_ != nullptr && nativeEncoder_->IsNativeCaptureActive();
}

std::wstring Encoder::CaptureBackend() const {
  return disposed_ || nativeEncoder_ == nullptr ? std::wstring() : std::wstring(nativeEncoder_->CaptureBackendName());
}

std::wstring Encoder::EncoderName() const {
  return disposed_ || nativeEncoder_ == nullptr ? std::wstring() : nativeEncoder_->EncoderName();
}

std::wstring Encoder::DiagnosticState() const {
  return disposed_ || nativeEncoder_ == nullptr ? std::wstring() : nativeEncoder_->DiagnosticState();
}

std::wstring Encoder::LastError() const {
  const std::wstring native = nativeEncoder_ != nullptr ? nativeEncoder_->LastError() : std::wstring();
  return Combine(bridgeLastError_, native, L"; native=");
}

std::wstring Encoder::DiagnosticFailures() const {
  if (nativeEncoder_ == nullptr) return bridgeLastError_;
  return Combine(bridgeLastError_, nativeEncoder_->DiagnosticFailures(), L"; ");
}

}  // namespace Quenlor
