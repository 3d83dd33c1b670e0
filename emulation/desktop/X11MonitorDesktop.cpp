#include "emulation/desktop/X11MonitorDesktop.h"

#include <algorithm>
#include <array>

#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/machine/VirtualMachine.h"

namespace QuenlorEmulation {
namespace {

// XFixes gives premultiplied ARGB; a cursor's colour pixels are straight.
std::uint32_t Unpremultiply(std::uint32_t argb) {
  const std::uint32_t alpha = argb >> 24;
  if (alpha == 0 || alpha == 255) return alpha == 0 ? 0 : argb;
  std::uint32_t straight = alpha << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    // Adding alpha / 2 rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    // The clamp keeps a channel larger than its alpha from spilling into the next byte.
    const std::uint32_t channel = std::min<std::uint32_t>(255, (((argb >> shift) & 0xFF) * 255 + alpha / 2) / alpha);
    straight |= channel << shift;
  }
  return straight;
}

// scRGB at SDR white 80 nits: the screen's sRGB codes, linearised.
void BgraToScRgb(const X11Desktop::HeldImage& image, std::uint32_t width, std::uint32_t height, std::uint8_t* pixels,
                 std::size_t stride) {
  std::array<std::uint16_t, 256> half{};
  for (int code = 0; code < 256; ++code) half[code] = FloatToHalf(SrgbToLinear(static_cast<std::uint8_t>(code)));
  const std::uint16_t one = FloatToHalf(1.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = image.Row(y);
    auto* out = reinterpret_cast<std::uint16_t*>(pixels + y * stride);
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
      out[0] = half[in[2]];
      out[1] = half[in[1]];
      out[2] = half[in[0]];
      out[3] = one;
    }
  }
}

}  // namespace

X11MonitorDesktop::X11MonitorDesktop(VirtualMachine& machine, std::unique_ptr<X11Desktop> screen)
    : machine_(machine), screen_(std::move(screen)) {}

void X11MonitorDesktop::PollLocked() {
  const X11Poll poll = screen_->Poll();
  // One number per change, however often it is asked for before the
  // picture is read again.
  if (poll.newlyDamaged || (poll.screenChanged && !frameCounted_)) {
    ++frame_;
    frameCounted_ = true;
  }
  const bool moved = !pointerKnown_ || poll.pointerX != pointerX_ || poll.pointerY != pointerY_;
  if (poll.cursorShapeChanged) shapeStale_ = true;
  if (pointerKnown_ && (moved || poll.cursorShapeChanged)) {
    ++cursorUpdates_;
    cursorUpdateTick_ = machine_.Clock().NowMilliseconds();
  } else if (!pointerKnown_) {
    cursorUpdateTick_ = machine_.Clock().NowMilliseconds();
  }
  pointerKnown_ = true;
  pointerX_ = poll.pointerX;
  pointerY_ = poll.pointerY;
}

DesktopChanges X11MonitorDesktop::Changes() {
  std::lock_guard lock(mutex_);
  PollLocked();
  return DesktopChanges{frame_, cursorUpdates_};
}

bool X11MonitorDesktop::Draw(DesktopPixelFormat format, std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                             std::uint32_t height, std::uint64_t readerHas, std::uint64_t& frame) {
  std::unique_lock lock(mutex_);
  if (width != Width() || height != Height()) return false;
  // A change nobody asked about yet still gets its own number.
  PollLocked();
  const std::uint64_t now = machine_.Clock().NowMilliseconds();
  // The screen is read again only when the picture is behind it and either
  // this reader had it already or it is older than a refresh; so readers
  // polling in turn read the screen once a round, not once each.
  const bool current = pictureRead_ && pictureFrame_ == frame_;
  const bool servesReader =
      pictureRead_ && readerHas < pictureFrame_ && now - pictureTick_ <= kCompositorRefreshMilliseconds;
  if (!current && !servesReader) {
    if (!screen_->Read(/*afterPoll=*/true)) return false;
    pictureRead_ = true;
    pictureFrame_ = frame_;
    pictureTick_ = now;
    // What changes from here on is newer than this picture.
    frameCounted_ = false;
  }
  frame = pictureFrame_;
  // Copied out beside the other readers: the next read waits for the copy.
  const X11Desktop::HeldImage image = screen_->Hold();
  lock.unlock();
  if (format == DesktopPixelFormat::Bgra8) {
    image.CopyTo(pixels, stride);
  } else {
    BgraToScRgb(image, width, height, pixels, stride);
  }
  return true;
}

DesktopCursor X11MonitorDesktop::Cursor() {
  std::lock_guard lock(mutex_);
  PollLocked();
  return CursorLocked();
}

DesktopCursor X11MonitorDesktop::CursorAsLastPolled() {
  std::lock_guard lock(mutex_);
  return CursorLocked();
}

DesktopCursor X11MonitorDesktop::CursorLocked() {
  if (shapeStale_) {
    const X11CursorState state = screen_->Cursor();
    shape_ = DesktopCursor{};
    shape_.visible = state.visible;
    shape_.hotspotX = static_cast<std::int32_t>(state.hotspotX);
    shape_.hotspotY = static_cast<std::int32_t>(state.hotspotY);
    shape_.shape.width = state.width;
    shape_.shape.height = state.height;
    shape_.shape.colour.resize(state.argb.size());
    std::transform(state.argb.begin(), state.argb.end(), shape_.shape.colour.begin(), Unpremultiply);
    shapeStale_ = false;
  }
  DesktopCursor cursor = shape_;
  cursor.x = pointerX_ - cursor.hotspotX;
  cursor.y = pointerY_ - cursor.hotspotY;
  cursor.updates = cursorUpdates_;
  cursor.updateTick = cursorUpdateTick_;
  return cursor;
}

}  // namespace QuenlorEmulation
