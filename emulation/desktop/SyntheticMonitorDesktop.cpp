#include "emulation/desktop/SyntheticMonitorDesktop.h"

#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/machine/VirtualMachine.h"

namespace QuenlorEmulation {

SyntheticMonitorDesktop::SyntheticMonitorDesktop(VirtualMachine& machine, std::size_t monitorIndex,
                                                 std::uint32_t width, std::uint32_t height)
    : machine_(machine), monitorIndex_(monitorIndex), width_(width), height_(height) {}

DesktopChanges SyntheticMonitorDesktop::Changes() {
  const MonitorState state = machine_.Monitors().Read(monitorIndex_);
  return DesktopChanges{state.DesktopFrame(machine_.Clock().NowMilliseconds()), state.pointerUpdates};
}

bool SyntheticMonitorDesktop::Draw(DesktopPixelFormat format, std::uint8_t* pixels, std::size_t stride,
                                   std::uint64_t& frame) {
  const MonitorState state = machine_.Monitors().Read(monitorIndex_);
  frame = state.DesktopFrame(machine_.Clock().NowMilliseconds());
  const int width = static_cast<int>(width_);
  const int height = static_cast<int>(height_);
  if (format == DesktopPixelFormat::ScRgb16f) {
    RenderDesktopScRgb(pixels, width, height, static_cast<int>(stride), frame, state.sdrWhiteNits);
  } else {
    RenderDesktopBgra(pixels, width, height, static_cast<int>(stride), frame);
  }
  return true;
}

DesktopCursor SyntheticMonitorDesktop::Cursor() {
  const std::uint64_t now = machine_.Clock().NowMilliseconds();
  MonitorState state = machine_.Monitors().Read(monitorIndex_);
  DesktopCursor cursor;
  cursor.visible = state.pointerVisible;
  cursor.x = state.pointerX;
  cursor.y = state.pointerY;
  cursor.shape = std::move(state.pointerShape);
  cursor.updates = state.pointerUpdates;
  // A pointer nobody touched was last updated when the monitor was first looked at.
  cursor.updateTick = state.pointerUpdates == 0 ? now : state.pointerUpdateTick;
  return cursor;
}

}  // namespace QuenlorEmulation
