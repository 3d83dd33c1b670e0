// What a virtual monitor shows: its desktop picture and its pointer, from the
// source its description chose (the synthetic desktop, or a real X screen).
// Every capture path of the emulation reads a monitor through this one
// interface, so that they all see the same pictures and the same pointer.
// On an X screen the pointer is the X server's: the machine's pointer moves
// (MonitorStates) do not reach it; a test moves it with XWarpPointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulation/machine/MonitorStates.h"

namespace QuenlorEmulation {

class VirtualMachine;

enum class DesktopPixelFormat {
  Bgra8,     // DXGI_FORMAT_B8G8R8A8_UNORM, alpha 255
  ScRgb16f,  // DXGI_FORMAT_R16G16B16A16_FLOAT: scRGB, linear, 1.0 = 80 nits
};

// A compositor composes at most once a refresh (60 Hz).
constexpr std::uint64_t kCompositorRefreshMilliseconds = 16;

// Bytes per pixel of a format.
constexpr std::size_t PixelBytes(DesktopPixelFormat format) { return format == DesktopPixelFormat::Bgra8 ? 4 : 8; }

// Where the desktop stands: each number moves on exactly when what it counts changed.
struct DesktopChanges {
  std::uint64_t frame = 0;          // the picture shown now
  std::uint64_t cursorUpdates = 0;  // moves, shows, hides and shape changes of the pointer
};

struct DesktopCursor {
  bool visible = false;
  // The top-left corner of the shape, on the monitor; the pointer's screen
  // position (the hotspot) is this plus the hotspot.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t hotspotX = 0;
  std::int32_t hotspotY = 0;
  PointerShape shape;
  std::uint64_t updates = 0;     // as DesktopChanges::cursorUpdates
  std::uint64_t updateTick = 0;  // the machine clock's milliseconds at the last update
};

class MonitorDesktop {
 public:
  virtual ~MonitorDesktop() = default;

  // The picture's size now: the monitor's current mode for the synthetic
  // desktop; an X screen's own size (a mode change does not resize the X
  // server, so such a monitor keeps showing the screen as it is).
  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
  // Cheap enough for every poll (one round trip to an X server).
  virtual DesktopChanges Changes() = 0;
  // Draws the picture shown now into `width` x `height` pixels of `format`
  // (a size Width() and Height() gave), rows `stride` bytes apart, and gives
  // that picture's number (as DesktopChanges::frame). The size is the
  // caller's, so a mode change between reading it and drawing cannot
  // overrun the buffer. False, with the pixels untouched, when the desktop
  // cannot be drawn at that size (the X screen changed size): for the
  // reader that is a mode change. `readerHas` is the newest picture number
  // this reader (one capture session) has seen, 0 for none: as a
  // compositor composes once for all its clients, a picture composed for
  // another reader within the last refresh serves one that has not had it.
  virtual bool Draw(DesktopPixelFormat format, std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                    std::uint32_t height, std::uint64_t readerHas, std::uint64_t& frame) = 0;
  virtual DesktopCursor Cursor() = 0;
  // The pointer as the desktop's last Changes, Draw or Cursor found it,
  // for a caller that has just drawn: where asking costs a round trip to
  // an X server, the one Draw made serves.
  virtual DesktopCursor CursorAsLastPolled() { return Cursor(); }
};

// The desktops of a machine's monitors, each made at its first use.
class MonitorDesktops {
 public:
  explicit MonitorDesktops(VirtualMachine& machine);
  ~MonitorDesktops();
  MonitorDesktops(const MonitorDesktops&) = delete;
  MonitorDesktops& operator=(const MonitorDesktops&) = delete;

  // Monitor `index` (its place in MonitorStates), or null when its source
  // cannot be reached (an X display that does not open); `whyNot` then says why.
  MonitorDesktop* Of(std::size_t index, std::string* whyNot = nullptr);

 private:
  VirtualMachine& machine_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<MonitorDesktop>> desktops_;
  std::vector<std::string> failures_;
};

// Makes every monitor of `machine` show the X screen `display` (empty: the
// one DISPLAY names), sized as that screen and placed side by side from the
// desktop's origin. False with the reason, and `machine` untouched, when the
// screen cannot be read.
bool ShowX11ScreenOnEveryMonitor(MachineDescription& machine, const std::string& display, std::string& whyNot);

}  // namespace QuenlorEmulation
