#include "facade/Encoder.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "capture/MonitorList.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "facade/Utf8.h"

namespace Quenlor {
namespace Internal {

// The texts of one guarded engine call, for each kind of exception.
struct ExceptionTexts {
  // A prefix that gets the exception's what() appended. The other two are complete texts, stored
  // without any building, so they also serve when memory is short.
  const wchar_t* withDescription;
  const wchar_t* allocation;
  const wchar_t* unknown;
};

}  // namespace Internal

namespace {

using Internal::ExceptionTexts;

// Result codes are 32-bit patterns whose top bit marks failure, so as signed numbers they are
// negative and `result < 0` is the failure test. For example, 0x80004005 becomes -2147467259.
constexpr std::int32_t Code(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
constexpr std::int32_t kDisposed = Code(0xC00D3E85);
constexpr std::int32_t kInvalidArgument = Code(0x80070057);
constexpr std::int32_t kNullPointer = Code(0x80004003);
constexpr std::int32_t kOutOfMemory = Code(0x8007000E);
constexpr std::int32_t kFailure = Code(0x80004005);

constexpr ExceptionTexts kSetupTexts{L"Managed encoder setup exception: ",
                                     L"Native encoder setup allocation failed (0x8007000E)",
                                     L"Unknown native encoder setup exception (0x80004005)"};
constexpr ExceptionTexts kEncodeTexts{L"Managed bitmap encoding exception: ",
                                      L"Bitmap encoding allocation failed (0x8007000E)",
                                      L"Unknown bitmap encoding exception (0x80004005)"};
constexpr ExceptionTexts kCapturedTexts{L"Managed captured-frame encoding exception: ",
                                        L"Captured-frame encoding allocation failed (0x8007000E)",
                                        L"Unknown captured-frame encoding exception (0x80004005)"};
constexpr ExceptionTexts kFlushTexts{L"Managed flush exception: ", L"Flush allocation failed (0x8007000E)",
                                     L"Unknown flush exception (0x80004005)"};
constexpr ExceptionTexts kForceKeyFrameTexts{L"Managed force-key-frame exception: ",
                                             L"Force-key-frame allocation failed (0x8007000E)",
                                             L"Unknown force-key-frame exception (0x80004005)"};
constexpr ExceptionTexts kSetBitrateTexts{L"Managed bit-rate change exception: ",
                                          L"Bit-rate change allocation failed (0x8007000E)",
                                          L"Unknown bit-rate change exception (0x80004005)"};

// Room kept in bridgeLastError_ for the fixed texts, so that storing one while
// memory runs out does not allocate. The text is only ever cleared, assigned
// and appended to, which never gives capacity back.
constexpr std::size_t kFixedTextRoom = 128;
// Measures this one text, 57 characters long. Any other text given to SetFixedError has to fit the
// room as well, or storing it may allocate.
static_assert(std::wstring_view(L"Managed encoder output callback failed: unknown exception").size() < kFixedTextRoom);

bool IsBlank(const std::wstring& text) { return text.find_first_not_of(L" \t\r\n\v\f") == std::wstring::npos; }

// With the separator "; native=", the texts "A" and "B" give "A; native=B". If only one of them
// says something, it comes back alone, without the separator.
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
    // A frame of a kind not listed above is still delivered, marked as Invalid, not dropped.
    default:
      return Encoder::FrameType::Invalid;
  }
}

static_assert(Encoder::AccessUnit::kNoTime == QuenlorNative::kNoSampleTime);

}  // namespace

// Marks the calling thread as inside a call for the scope's life. A call made
// from the sink finds its own thread there and goes ahead; a call from
// another thread is refused.
class Encoder::CallScope {
 public:
  explicit CallScope(std::atomic<std::thread::id>& caller) noexcept : caller_(caller) {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id inside{};
    // A default id in caller_ means nobody is inside. If the exchange succeeds, this is the
    // outermost call. If it fails, `inside` receives the id found there: the thread's own id means
    // a nested call, which goes ahead, and any other id means refusal. The acquire pairs with the
    // release in the destructor, so the next thread to enter sees what the last one wrote to the
    // plain members.
    outermost_ = caller_.compare_exchange_strong(inside, self, std::memory_order_acquire);
    refused_ = !outermost_ && inside != self;
  }
  ~CallScope() {
    // Only the outermost scope clears the mark. If a nested or refused one did, another thread
    // could enter while the outer call is still running.
    if (outermost_) caller_.store(std::thread::id{}, std::memory_order_release);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  bool Refused() const { return refused_; }

 private:
  std::atomic<std::thread::id>& caller_;
  bool outermost_ = false;
  bool refused_ = false;
};

std::vector<MonitorInfo> Monitors(std::int32_t* result) {
  std::vector<MonitorInfo> monitors;
  std::int32_t code = 0;
  try {
    std::vector<QuenlorNative::ListedMonitor> listed;
    code = QuenlorNative::ListMonitors(listed);
    if (code >= 0) {
      for (const QuenlorNative::ListedMonitor& monitor : listed) {
        const RECT& area = monitor.desktopCoordinates;
        monitors.push_back(MonitorInfo{monitor.handle, monitor.deviceName, area.left, area.top, area.right - area.left,
                                       area.bottom - area.top, monitor.primary, monitor.hdr, monitor.adapter});
      }
    }
  } catch (const std::bad_alloc&) {
    code = kOutOfMemory;
  }
  if (code < 0) monitors.clear();
  if (result != nullptr) *result = code;
  return monitors;
}

BgraBitmap::BgraBitmap(std::int32_t width, std::int32_t height)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4) {}

Encoder::Encoder() : nativeEncoder_(std::make_unique<QuenlorNative::MediaFoundationH264Encoder>()) {
  // Taken once, before any operation can fail; SetFixedError relies on it.
  bridgeLastError_.reserve(kFixedTextRoom);
}

Encoder::~Encoder() { Dispose(); }

// Has to be noexcept because it runs inside catch handlers, where a second exception would escape
// the mapping to result codes.
void Encoder::SetFixedError(const wchar_t* text) noexcept {
  try {
    bridgeLastError_.assign(text);
  } catch (...) {
    bridgeLastError_.clear();  // cannot happen while the reserved room lasts
  }
}

// Builds a text in bridgeLastError_ and returns `result`; when memory runs out
// on the way, the operation's allocation text and code take their place.
template <class Build>
std::int32_t Encoder::SetBuiltError(const ExceptionTexts& texts, std::int32_t result, Build&& build) noexcept {
  try {
    bridgeLastError_.clear();
    build(bridgeLastError_);
    return result;
  } catch (...) {
    // Overwrites whatever part of the text `build` had already appended.
    SetFixedError(texts.allocation);
    return kOutOfMemory;
  }
}

// Runs one engine call, turning the three kinds of exception into their
// result codes and texts; `mapped`, when given, tells whether one was caught.
template <class Call>
std::int32_t Encoder::Guarded(const ExceptionTexts& texts, Call&& call, bool* mapped) {
  // Assumes a throw and takes it back only after the call has returned, so no handler needs to set
  // it. A failure code that is returned normally leaves it false.
  if (mapped != nullptr) *mapped = true;
  try {
    const std::int32_t result = call();
    if (mapped != nullptr) *mapped = false;
    return result;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler has to come first.
    SetFixedError(texts.allocation);
    return kOutOfMemory;
  } catch (const std::exception& exception) {
    return SetBuiltError(texts, kFailure, [&](std::wstring& text) {
      text += texts.withDescription;
      text += Internal::WidenUtf8(exception.what());
    });
  } catch (...) {
    SetFixedError(texts.unknown);
    return kFailure;
  }
}

std::int32_t Encoder::Setup(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond, float framesPerSecond,
                            float keyFrameIntervalSeconds, OnEncodeCallback onEncode) {
  return Setup(width, height, bitsPerSecond, framesPerSecond, keyFrameIntervalSeconds, std::move(onEncode), nullptr);
}

std::int32_t Encoder::Setup(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond, float framesPerSecond,
                            float keyFrameIntervalSeconds, OnEncodeCallback onEncode, void* captureMonitor) {
  return SetupSink(width, height, bitsPerSecond, framesPerSecond, keyFrameIntervalSeconds,
                   FrameSink{std::move(onEncode), nullptr}, captureMonitor);
}

std::int32_t Encoder::SetupWithFrameInfo(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond,
                                         float framesPerSecond, float keyFrameIntervalSeconds,
                                         OnAccessUnitCallback onAccessUnit, void* captureMonitor) {
  return SetupSink(width, height, bitsPerSecond, framesPerSecond, keyFrameIntervalSeconds,
                   FrameSink{nullptr, std::move(onAccessUnit)}, captureMonitor);
}

std::int32_t Encoder::SetupSink(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond,
                                float framesPerSecond, float keyFrameIntervalSeconds, FrameSink sink,
                                void* captureMonitor) {
  const CallScope scope(caller_);
  if (scope.Refused()) return kBusy;
  if (disposed_) {
    SetFixedError(L"Encoder.Setup called after disposal (0xC00D3E85)");
    return kDisposed;
  }
  if (width <= 0 || height <= 0 || bitsPerSecond < 0 || !sink.Present()) {
    return SetBuiltError(kSetupTexts, kInvalidArgument, [&](std::wstring& text) {
      text += L"Validate managed encoder setup failed (0x80070057): width=";
      text += std::to_wstring(width);
      text += L", height=";
      text += std::to_wstring(height);
      text += L", bitrate=";
      text += std::to_wstring(bitsPerSecond);
      text += sink.Present() ? L", callback=present" : L", callback=missing";
    });
  }
  bridgeLastError_.clear();
  const std::int32_t result = Guarded(kSetupTexts, [&] {
    // A delivery running in the sink that called us keeps the old sink alive.
    onEncode_ = std::make_shared<const FrameSink>(std::move(sink));
    return nativeEncoder_->Initialize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                      static_cast<std::uint32_t>(bitsPerSecond), framesPerSecond,
                                      keyFrameIntervalSeconds, static_cast<HMONITOR>(captureMonitor));
  });
  if (result < 0) {
    onEncode_.reset();
    configuredWidth_ = 0;
    configuredHeight_ = 0;
  } else {
    configuredWidth_ = width;
    configuredHeight_ = height;
  }
  return result;
}

std::int32_t Encoder::Encode(Bitmap* bitmap) {
  const CallScope scope(caller_);
  if (scope.Refused()) return kBusy;
  if (disposed_ || nativeEncoder_ == nullptr) {
    SetFixedError(L"Encoder.Encode called after shutdown (0xC00D3E85)");
    return kDisposed;
  }
  if (bitmap == nullptr) {
    SetFixedError(L"Validate managed bitmap failed: bitmap is null (0x80004003)");
    return kNullPointer;
  }
  const std::int32_t width = bitmap->Width();
  const std::int32_t height = bitmap->Height();
  if (width != configuredWidth_ || height != configuredHeight_) {
    return SetBuiltError(kEncodeTexts, kInvalidArgument, [&](std::wstring& text) {
      text += L"Validate managed bitmap size failed (0x80070057): actual=";
      text += std::to_wstring(width);
      text += L"x";
      text += std::to_wstring(height);
      text += L", expectedWidth=";
      text += std::to_wstring(configuredWidth_);
      text += L", expectedHeight=";
      text += std::to_wstring(configuredHeight_);
    });
  }
  bridgeLastError_.clear();

  std::vector<QuenlorNative::EncodedFrame> frames;
  bool locked = false;
  BitmapLock lock{};
  bool exceptionMapped = false;
  std::int32_t result = Guarded(
      kEncodeTexts,
      [&] {
        lock = bitmap->LockBits();
        locked = true;
        return nativeEncoder_->EncodeBgra(lock.scan0, lock.stride, frames);
      },
      &exceptionMapped);
  if (exceptionMapped && !frames.empty()) {
    // The host gets none of them, but the encoder's later pictures may refer
    // to them: the next one is a key frame, where the viewer's picture heals.
    frames.clear();
    Guarded(kEncodeTexts, [&] { return nativeEncoder_->ForceKeyFrame(); });
  }
  if (locked) {
    const auto unlockFailed = [&](const char* description) {
      const std::int32_t code = SetBuiltError(kEncodeTexts, kFailure, [&](std::wstring& text) {
        text += L"Managed bitmap UnlockBits failed: ";
        text += Internal::WidenUtf8(description);
      });
      if (!exceptionMapped) result = code;
    };
    try {
      bitmap->UnlockBits(lock);
    } catch (const std::exception& exception) {
      unlockFailed(exception.what());
    } catch (...) {
      unlockFailed("unknown exception");
    }
  }
  const std::int32_t delivery = EmitFrames(frames, kEncodeTexts);
  if (delivery < 0 && result >= 0) result = delivery;
  return result;
}

std::int32_t Encoder::EncodeCapturedFrame() {
  const CallScope scope(caller_);
  if (scope.Refused()) return kBusy;
  if (disposed_ || nativeEncoder_ == nullptr) {
    SetFixedError(L"Encoder.EncodeCapturedFrame called after shutdown (0xC00D3E85)");
    return kDisposed;
  }
  bridgeLastError_.clear();
  std::vector<QuenlorNative::EncodedFrame> frames;
  // No `mapped` flag is asked for, so unlike in Encode, frames added before an exception still go
  // to the sink.
  std::int32_t result = Guarded(kCapturedTexts, [&] { return nativeEncoder_->EncodeCapturedFrame(frames); });
  const std::int32_t delivery = EmitFrames(frames, kCapturedTexts);
  if (delivery < 0 && result >= 0) result = delivery;
  return result;
}

std::int32_t Encoder::ForceKeyFrame() {
  const CallScope scope(caller_);
  if (scope.Refused()) return kBusy;
  if (disposed_ || nativeEncoder_ == nullptr) {
    SetFixedError(L"Encoder.ForceKeyFrame called after shutdown (0xC00D3E85)");
    return kDisposed;
  }
  bridgeLastError_.clear();
  return Guarded(kForceKeyFrameTexts, [&] { return nativeEncoder_->ForceKeyFrame(); });
}

std::int32_t Encoder::SetBitrate(std::int32_t bitsPerSecond) {
  const CallScope scope(caller_);
  if (scope.Refused()) return kBusy;
  if (disposed_ || nativeEncoder_ == nullptr) {
    SetFixedError(L"Encoder.SetBitrate called after shutdown (0xC00D3E85)");
    return kDisposed;
  }
  if (bitsPerSecond < 0) {
    return SetBuiltError(kSetBitrateTexts, kInvalidArgument, [&](std::wstring& text) {
      text += L"Validate managed bit rate failed (0x80070057): bitrate=";
      text += std::to_wstring(bitsPerSecond);
    });
  }
  bridgeLastError_.clear();
  return Guarded(kSetBitrateTexts,
                 [&] { return nativeEncoder_->SetBitrate(static_cast<std::uint32_t>(bitsPerSecond)); });
}

std::int32_t Encoder::Flush() {
  const CallScope scope(caller_);
  if (scope.Refused()) return kBusy;
  if (disposed_ || nativeEncoder_ == nullptr) {
    SetFixedError(L"Encoder.Flush called after shutdown (0xC00D3E85)");
    return kDisposed;
  }
  bridgeLastError_.clear();
  std::vector<QuenlorNative::EncodedFrame> frames;
  std::int32_t result = Guarded(kFlushTexts, [&] { return nativeEncoder_->Flush(frames); });
  const std::int32_t delivery = EmitFrames(frames, kFlushTexts);
  if (delivery < 0 && result >= 0) result = delivery;
  return result;
}

void Encoder::Dispose() {
  const CallScope scope(caller_);
  // A second call, or one from another thread while an operation is running, changes nothing.
  if (scope.Refused() || disposed_) return;
  // Also reaches a delivery in progress: if the sink disposes on the first of two frames,
  // EmitFrame refuses the second and the encode returns kFailure. bridgeLastError_ is kept, so
  // LastError still answers afterwards.
  disposed_ = true;
  onEncode_.reset();
  // Safe from inside the sink: frames are delivered after the engine call has
  // returned, so no engine code is running.
  nativeEncoder_.reset();
}

std::int32_t Encoder::EmitFrames(const std::vector<QuenlorNative::EncodedFrame>& frames, const ExceptionTexts& texts) {
  // The sink this call started with: a Setup or Dispose from inside it
  // replaces or drops onEncode_, while this copy keeps it alive to the end.
  const std::shared_ptr<const FrameSink> sink = onEncode_;
  std::int32_t failure = 0;
  for (const QuenlorNative::EncodedFrame& frame : frames) {
    const std::int32_t code = EmitFrame(sink.get(), frame, texts);
    if (code < 0) failure = code;
  }
  return failure;
}

std::int32_t Encoder::EmitFrame(const FrameSink* sink, const QuenlorNative::EncodedFrame& frame,
                                const ExceptionTexts& texts) {
  constexpr std::size_t kLargestDelivery = 0x7FFFFFFF;
  if (!disposed_ && sink != nullptr && sink->Present() && !frame.data.empty() &&
      frame.data.size() <= kLargestDelivery) {
    std::vector<std::uint8_t> copy;
    if (sink->onEncode) {
      try {
        copy.assign(frame.data.begin(), frame.data.end());
      } catch (const std::bad_alloc&) {
        SetFixedError(texts.allocation);
        return kOutOfMemory;
      }
    }
    const auto length = static_cast<std::int32_t>(frame.data.size());
    try {
      if (sink->onEncode) {
        sink->onEncode(std::move(copy), length, ConvertFrameType(frame.kind));
      } else {
        // Lent, not copied: the unit lives in the engine's list until this call returns.
        sink->onAccessUnit(AccessUnit{frame.data.data(), length, ConvertFrameType(frame.kind), frame.time,
                                      frame.duration, frame.redelivered});
      }
    } catch (const std::exception& exception) {
      return SetBuiltError(texts, kFailure, [&](std::wstring& text) {
        text += L"Managed encoder output callback failed: ";
        text += Internal::WidenUtf8(exception.what());
      });
    } catch (...) {
      SetFixedError(L"Managed encoder output callback failed: unknown exception");
      return kFailure;
    }
    return 0;
  }
  return SetBuiltError(texts, kFailure, [&](std::wstring& text) {
    text += L"Validate managed encoder output failed: disposed=";
    text += disposed_ ? L"True" : L"False";
    text += L", callback=";
    text += onEncode_ ? L"present" : L"missing";
    text += L", bytes=";
    text += std::to_wstring(frame.data.size());
  });
}

bool Encoder::IsHardwareAccelerated() const {
  const CallScope scope(caller_);
  // The refusal is tested first, so disposed_ and nativeEncoder_ are not read while another thread
  // may be changing them. False can therefore also mean that the encoder is busy or disposed.
  return !scope.Refused() && !disposed_ && nativeEncoder_ != nullptr && nativeEncoder_->IsHardwareAccelerated();
}

bool Encoder::IsWindowsGraphicsCaptureActive() const {
  const CallScope scope(caller_);
  return !scope.Refused() && !disposed_ && nativeEncoder_ != nullptr &&
         nativeEncoder_->IsWindowsGraphicsCaptureActive();
}

bool Encoder::IsNativeCaptureActive() const {
  const CallScope scope(caller_);
  return !scope.Refused() && !disposed_ && nativeEncoder_ != nullptr && nativeEncoder_->IsNativeCaptureActive();
}

std::wstring Encoder::CaptureBackend() const {
  const CallScope scope(caller_);
  // Empty stands for busy and disposed alike; the other name and state texts do the same.
  if (scope.Refused() || disposed_ || nativeEncoder_ == nullptr) return {};
  return nativeEncoder_->CaptureBackendName();
}

std::wstring Encoder::EncoderName() const {
  const CallScope scope(caller_);
  if (scope.Refused() || disposed_ || nativeEncoder_ == nullptr) return {};
  return nativeEncoder_->EncoderName();
}

std::wstring Encoder::DiagnosticState() const {
  const CallScope scope(caller_);
  if (scope.Refused() || disposed_ || nativeEncoder_ == nullptr) return {};
  return nativeEncoder_->DiagnosticState();
}

EncoderStatistics Encoder::Statistics() const {
  const CallScope scope(caller_);
  EncoderStatistics statistics;
  if (scope.Refused() || disposed_ || nativeEncoder_ == nullptr) return statistics;
  const QuenlorNative::StreamStatistics counted = nativeEncoder_->Statistics();
  statistics.encoderKind = nativeEncoder_->EncoderName().empty()     ? EncoderKind::None
                           : nativeEncoder_->IsHardwareAccelerated() ? EncoderKind::Hardware
                                                                     : EncoderKind::Software;
#define QUENLOR_COPY_COUNTER(name) statistics.name = counted.name;
  QUENLOR_STREAM_COUNTERS(QUENLOR_COPY_COUNTER)
#undef QUENLOR_COPY_COUNTER
  return statistics;
}

std::wstring Encoder::LastError() const {
  const CallScope scope(caller_);
  if (scope.Refused()) return kBusyText;
  // There is no disposal check here: once the engine is gone its part is empty and this layer's
  // text is returned alone.
  const std::wstring native = nativeEncoder_ != nullptr ? nativeEncoder_->LastError() : std::wstring();
  return Combine(bridgeLastError_, native, L"; native=");
}

std::wstring Encoder::DiagnosticFailures() const {
  const CallScope scope(caller_);
  if (scope.Refused()) return kBusyText;
  if (nativeEncoder_ == nullptr) return bridgeLastError_;
  // Joins with a plain "; ", without the "native=" label that LastError puts before the engine's
  // part.
  return Combine(bridgeLastError_, nativeEncoder_->DiagnosticFailures(), L"; ");
}

}  // namespace Quenlor
