// The public encoder: one per stream. Set it up once, then hand it one BGRA
// image per frame (or let it capture its monitor); every encoded access unit
// comes back through the frame sink, as Annex B with 4-byte start codes,
// before the call returns.
//
// Threads and the sink. One Encoder serves one thread at a time. A call that
// starts while another thread is inside a call on the same Encoder is refused
// without touching the encoder: operations return kBusy (0x800700AA,
// HRESULT_FROM_WIN32(ERROR_BUSY)), LastError and DiagnosticFailures return
// kBusyText, the other properties their empty value, and Dispose does
// nothing. Calls from the frame sink run on the calling thread and are
// allowed: ForceKeyFrame, the properties and even a nested Encode work as
// usual; Setup inside the sink takes effect for later calls (the frames left
// in the current call still go to the sink that call started with); Dispose
// inside the sink ends delivery for the current call, whose remaining frames
// are reported as not delivered. Destroying the Encoder while any call on it
// runs, from the sink or another thread, is the host's error.
//
// Allocation failures never escape: they come back as 0x8007000E with the
// operation's allocation text (the properties return strings and may throw
// std::bad_alloc like any std::wstring-returning function).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/StreamCounters.h"

namespace QuenlorNative {
class MediaFoundationH264Encoder;
struct EncodedFrame;
}  // namespace QuenlorNative

namespace Quenlor {
namespace Internal {
struct ExceptionTexts;
}

struct BitmapLock {
  const std::uint8_t* scan0;  // top row first
  std::int32_t stride;        // bytes from one row to the next; may be negative
};

// The host's image: it reports its size and lends a read-only B, G, R, A view.
class Bitmap {
 public:
  virtual ~Bitmap() = default;
  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;
  virtual BitmapLock LockBits() = 0;                    // may throw
  virtual void UnlockBits(const BitmapLock& lock) = 0;  // may throw
};

// A ready image type: width * height * 4 bytes of B, G, R, A, top row first.
class BgraBitmap final : public Bitmap {
 public:
  BgraBitmap(std::int32_t width, std::int32_t height);
  std::uint8_t* Pixels() { return pixels_.data(); }
  std::int32_t Stride() const { return width_ * 4; }
  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  BitmapLock LockBits() override { return BitmapLock{pixels_.data(), Stride()}; }
  void UnlockBits(const BitmapLock&) override {}

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint8_t> pixels_;
};

// A monitor of this computer, for choosing the one to capture.
struct MonitorInfo {
  void* handle = nullptr;   // for Setup: an HMONITOR
  std::wstring deviceName;  // \\.\DISPLAY1
  std::int32_t left = 0;    // position and size on the desktop
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool primary = false;
  bool hdr = false;
  std::wstring adapter;  // the graphics adapter that drives it
};

// The monitors, adapter by adapter. `result`, when given, becomes 0, or the
// code of the platform call that failed (and the list is empty); Off
// Windows they are the emulated machine's (QUENLOR_MACHINE names it).
std::vector<MonitorInfo> Monitors(std::int32_t* result = nullptr);

enum class EncoderKind : std::int32_t { None = 0, Hardware = 1, Software = 2 };

// The counters a host charts, since the last successful Setup (they go on
// across a switch of encoder). Fields are only ever appended; `version`
// says which were known to the library that filled it.
struct EncoderStatistics {
  static constexpr std::uint32_t kVersion = 1;
  std::uint32_t version = kVersion;
  EncoderKind encoderKind = EncoderKind::None;  // the encoder running now
  // calls, idrFrames, ... captureEmpty: the counters of engine/StreamCounters.h.
  QUENLOR_STREAM_COUNTERS(QUENLOR_COUNTER_FIELD)
};

class Encoder {
 public:
  enum class FrameType : std::int32_t { Invalid = 0, IDR = 1, I = 2, P = 3 };
  using OnEncodeCallback =
      std::function<void(std::vector<std::uint8_t> data, std::int32_t length, FrameType frameType)>;

  // One access unit with its timing, for the second form of sink.
  struct AccessUnit {
    static constexpr std::int64_t kNoTime = -1;  // the encoder's sample carried none
    const std::uint8_t* data = nullptr;          // Annex B, lent for the call
    std::int32_t length = 0;
    FrameType type = FrameType::Invalid;
    // In 100 ns units, as the encoder's sample carries them: frame n of a
    // stream is stamped n * duration, and each EncodeCapturedFrame or Encode
    // call is one frame slot, whether it produced a frame or not.
    std::int64_t timestamp = kNoTime;
    std::int64_t duration = kNoTime;
    // The unchanged picture of a still desktop sent again (native capture
    // repeats it once a second), not a new one.
    bool redelivered = false;
  };
  using OnAccessUnitCallback = std::function<void(const AccessUnit& unit)>;

  // The result of a call that overlapped another thread's call.
  static constexpr std::int32_t kBusy = static_cast<std::int32_t>(0x800700AA);
  static constexpr const wchar_t* kBusyText =
      L"Encoder call refused: another thread is inside a call on this encoder (0x800700AA)";

  Encoder();
  ~Encoder();  // performs Dispose
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Results are 32-bit codes: 0 or positive is success, negative a failure
  // whose explanation LastError gives.
  // bitsPerSecond is the stream's peak rate and its average is half of it
  // (4,000,000 asks for 2 Mbit/s on average and at most 4 Mbit/s); an
  // encoder that runs at a constant rate takes the peak as its rate. 0 takes
  // the default of 2,000,000; negative rates are refused with 0x80070057.
  // Setup takes even widths and heights of at least 2 and at most 44,739,242
  // pixels, a finite frame rate above 0 of at most 4,294,967.295, and a
  // key-frame interval of at least 0 seconds that is at most 4,294,967,295
  // frames at that rate (0: none); otherwise it returns 0x80070057.
  std::int32_t Setup(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond, float framesPerSecond,
                     float keyFrameIntervalSeconds, OnEncodeCallback onEncode);
  std::int32_t Setup(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond, float framesPerSecond,
                     float keyFrameIntervalSeconds, OnEncodeCallback onEncode,
                     void* captureMonitor);  // an HMONITOR or null
  // The same as Setup, with the sink that receives each access unit's timing.
  std::int32_t SetupWithFrameInfo(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond,
                                  float framesPerSecond, float keyFrameIntervalSeconds,
                                  OnAccessUnitCallback onAccessUnit, void* captureMonitor = nullptr);
  std::int32_t Encode(Bitmap* bitmap);
  std::int32_t EncodeCapturedFrame();
  std::int32_t ForceKeyFrame();
  // Hands out every picture the encoder still holds, through the sink,
  // before it returns; the stream then goes on with the next frame. Call it
  // at the end of a stream (some hardware encoders keep pictures back).
  std::int32_t Flush();
  // Changes the rate of the running stream, by the rule of Setup, without a
  // key frame and without losing a picture. An encoder that refuses the
  // change keeps its rates and the call returns its failure; before a
  // successful Setup it is 0xC00D36B6.
  std::int32_t SetBitrate(std::int32_t bitsPerSecond);
  void Dispose();

  bool IsHardwareAccelerated() const;
  bool IsWindowsGraphicsCaptureActive() const;
  bool IsNativeCaptureActive() const;
  std::wstring CaptureBackend() const;
  std::wstring EncoderName() const;
  std::wstring LastError() const;
  std::wstring DiagnosticState() const;
  std::wstring DiagnosticFailures() const;
  // All zero while busy, after Dispose and before Setup.
  EncoderStatistics Statistics() const;

 private:
  class CallScope;
  using ExceptionTexts = Internal::ExceptionTexts;
  // The host's sink, in whichever form it was given.
  struct FrameSink {
    OnEncodeCallback onEncode;
    OnAccessUnitCallback onAccessUnit;
    bool Present() const { return onEncode || onAccessUnit; }
  };

  std::int32_t SetupSink(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond, float framesPerSecond,
                         float keyFrameIntervalSeconds, FrameSink sink, void* captureMonitor);

  // 0 when delivered, else the failure's code (its text is in bridgeLastError_).
  std::int32_t EmitFrame(const FrameSink* sink, const QuenlorNative::EncodedFrame& frame, const ExceptionTexts& texts);
  // Delivers every frame, also after a failed one; returns the code of the last failure, or 0.
  std::int32_t EmitFrames(const std::vector<QuenlorNative::EncodedFrame>& frames, const ExceptionTexts& texts);
  template <class Call>
  std::int32_t Guarded(const ExceptionTexts& texts, Call&& call, bool* mapped = nullptr);
  template <class Build>
  std::int32_t SetBuiltError(const ExceptionTexts& texts, std::int32_t result, Build&& build) noexcept;
  void SetFixedError(const wchar_t* text) noexcept;

  // The thread inside a call on this encoder, or none.
  mutable std::atomic<std::thread::id> caller_{};
  std::unique_ptr<QuenlorNative::MediaFoundationH264Encoder> nativeEncoder_;
  // Shared so that a delivery in progress keeps the sink alive when the sink
  // itself calls Setup or Dispose.
  std::shared_ptr<const FrameSink> onEncode_;
  std::int32_t configuredWidth_ = 0;
  std::int32_t configuredHeight_ = 0;
  bool disposed_ = false;
  std::wstring bridgeLastError_;
};

}  // namespace Quenlor
