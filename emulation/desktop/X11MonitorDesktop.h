// A real X screen behind a virtual monitor: the whole screen is the
// monitor's picture, XDamage says when it changed, and the pointer is the
// X server's own (its position, and its image and hotspot through XFixes).
// Every capture session of the monitor reads through one of these: the
// screen is read once for all of them, and each copies the picture out on
// its own thread.
#pragma once

#include <memory>

#include "emulation/desktop/MonitorDesktop.h"
#include "emulation/desktop/X11Desktop.h"

namespace QuenlorEmulation {

class X11MonitorDesktop final : public MonitorDesktop {
 public:
  X11MonitorDesktop(VirtualMachine& machine, std::unique_ptr<X11Desktop> screen);

  std::uint32_t Width() const override { return screen_->Width(); }
  std::uint32_t Height() const override { return screen_->Height(); }
  DesktopChanges Changes() override;
  bool Draw(DesktopPixelFormat format, std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
            std::uint32_t height, std::uint64_t readerHas, std::uint64_t& frame) override;
  DesktopCursor Cursor() override;
  DesktopCursor CursorAsLastPolled() override;

 private:
  void PollLocked();  // with mutex_ held: moves the counters on with what the server says
  DesktopCursor CursorLocked();  // with mutex_ held: the pointer as last polled, its shape read if it changed

  VirtualMachine& machine_;
  std::unique_ptr<X11Desktop> screen_;
  std::mutex mutex_;
  std::uint64_t frame_ = 0;
  bool frameCounted_ = false;  // the change since the last read already has its number
  // The picture last read from the server, which every reader shares.
  bool pictureRead_ = false;
  std::uint64_t pictureFrame_ = 0;
  std::uint64_t pictureTick_ = 0;  // the machine clock's milliseconds when it was read
  std::uint64_t cursorUpdates_ = 0;
  std::uint64_t cursorUpdateTick_ = 0;
  bool pointerKnown_ = false;
  std::int32_t pointerX_ = 0;  // the hotspot, on the screen
  std::int32_t pointerY_ = 0;
  bool shapeStale_ = true;
  DesktopCursor shape_;  // the last shape read: its image, hotspot and visibility
};

}  // namespace QuenlorEmulation
