// A real X screen as the desktop behind a virtual monitor: its pixels
// through MIT-SHM, whether anything changed through XDamage, and the
// pointer through XFixes. No other part of the emulation talks to X.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace QuenlorEmulation {

struct X11CursorState {
  bool visible = false;  // the pointer shows at least one non-transparent pixel
  std::int32_t x = 0;    // where the hotspot is, in screen coordinates
  std::int32_t y = 0;
  std::uint32_t hotspotX = 0;  // within the image
  std::uint32_t hotspotY = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;  // width * height, premultiplied alpha, rows top-down
};

// What one round trip tells: whether the screen or the pointer's shape
// changed since it was last read, and where the pointer is.
struct X11Poll {
  bool screenChanged = false;  // since the last capture
  bool newlyDamaged = false;   // drawn on since the last poll or capture
  bool cursorShapeChanged = false;
  std::int32_t pointerX = 0;  // the hotspot, in screen coordinates
  std::int32_t pointerY = 0;
};

// One connection to one X screen. Its calls are serialised, so one user may
// call it from any thread; copies out of the picture last read run in
// parallel, beside the calls that talk to the server.
class X11Desktop {
 public:
  // The picture last read, kept from the next read for as long as this is held.
  class HeldImage {
   public:
    // Into Width() x Height() BGRA pixels (alpha 255) at the given row stride.
    void CopyTo(std::uint8_t* bgra, std::size_t stride) const;
    // The same pixels, alpha undefined.
    const std::uint8_t* Row(std::uint32_t row) const { return pixels_ + row * stride_; }

   private:
    friend class X11Desktop;
    HeldImage(const X11Desktop& desktop, std::shared_lock<std::shared_mutex> lock);
    std::shared_lock<std::shared_mutex> lock_;
    const std::uint8_t* pixels_;
    std::size_t stride_;
    std::uint32_t width_;
    std::uint32_t height_;
  };

  // Opens the display by name, or DISPLAY when the name is empty. Gives
  // nullptr and the reason when there is no usable screen there.
  static std::unique_ptr<X11Desktop> Open(const std::string& displayName, std::string& whyNot);
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }

  // Copies the whole screen into Width() x Height() BGRA pixels (alpha 255)
  // at the given row stride. False when the server refused the read (the
  // screen changed size, say), and the buffer is then untouched.
  bool Capture(std::uint8_t* bgra, std::size_t stride);
  // The first half of Capture: reads the screen unless nothing was drawn
  // since the last read. False when the server refused. `afterPoll`: the
  // caller's Poll has just brought every event before the read, so the
  // read needs no round trip of its own to be sure of them.
  bool Read(bool afterPoll = false);
  // The second half, for as many readers as want the picture; a Read waits
  // until every hold is let go.
  HeldImage Hold() const;
  // Whether anything was drawn on the screen since the last capture; before
  // the first capture there is always something new.
  bool Changed();
  // Changed() and the pointer's position in one round trip; a shape change
  // is reported once (Cursor() reads the new shape).
  X11Poll Poll();
  X11CursorState Cursor();

 private:
  struct Connection;
  explicit X11Desktop(std::unique_ptr<Connection> connection);
  bool DrainDamage();  // with mutex_ held; whether damage was reported (a shape change sets cursorChanged_)

  std::mutex mutex_;
  mutable std::shared_mutex imageMutex_;  // the shared-memory image: written by Read, read by holders
  std::unique_ptr<Connection> connection_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool changed_ = true;
  bool imageCurrent_ = false;  // the shared-memory image shows the screen as it is: no damage since it was read
  bool cursorChanged_ = true;
};

}  // namespace QuenlorEmulation
