// The public encoder: one per stream. Set it up once, then hand it one BGRA
// image per frame (or let it capture its monitor); every encoded access unit
// comes back through the frame sink, as Annex B with 4-byte start codes,
// before the call returns. Calls on one Encoder must not overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace QuenlorNative {
class MediaFoundationH264Encoder;
struct EncodedFrame;
}  // namespace QuenlorNative

namespace Quenlor {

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

class Encoder {
 public:
  enum class FrameType : std::int32_t { Invalid = 0, IDR = 1, I = 2, P = 3 };
  using OnEncodeCallback = std::function<void(std::vector<std::uint8_t> data, std::int32_t length, FrameType frameType)>;

  Encoder();
  ~Encoder();  // performs Dispose
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Results are 32-bit codes: 0 or positive is success, negative a failure
  // whose explanation LastError gives.
  std::int32_t Setup(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond, float framesPerSecond,
                     float keyFrameIntervalSeconds, OnEncodeCallback onEncode);
  std::int32_t Setup(std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond, float framesPerSecond,
                     float keyFrameIntervalSeconds, OnEncodeCallback onEncode, void* captureMonitor);  // an HMONITOR or null
  std::int32_t Encode(Bitmap* bitmap);
  std::int32_t EncodeCapturedFrame();
  std::int32_t ForceKeyFrame();
  void Dispose();

  bool IsHardwareAccelerated() const;
  bool IsWindowsGraphicsCaptureActive() const;
  bool IsNativeCaptureActive() const;
  std::wstring CaptureBackend() const;
  std::wstring EncoderName() const;
  std::wstring LastError() const;
  std::wstring DiagnosticState() const;
  std::wstring DiagnosticFailures() const;

 private:
  bool EmitFrame(const QuenlorNative::EncodedFrame& frame);
  // Delivers every frame, also after a failed one; false when any failed.
  bool EmitFrames(const std::vector<QuenlorNative::EncodedFrame>& frames);

  std::unique_ptr<QuenlorNative::MediaFoundationH264Encoder> nativeEncoder_;
  OnEncodeCallback onEncode_;
  std::int32_t configuredWidth_ = 0;
  std::int32_t configuredHeight_ = 0;
  bool disposed_ = false;
  std::wstring bridgeLastError_;
};

}  // namespace Quenlor
