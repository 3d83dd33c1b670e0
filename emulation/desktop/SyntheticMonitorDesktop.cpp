#include "emulation/desktop/SyntheticMonitorDesktop.h"

#include <algorithm>

#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/machine/VirtualMachine.h"

namespace QuenlorEmulation {

SyntheticMonitorDesktop::SyntheticMonitorDesktop(VirtualMachine& machine, std::size_t monitorIndex)
    : machine_(machine), monitorIndex_(monitorIndex) {}

std::uint32_t SyntheticMonitorDesktop::Width() const {
  return static_cast<std::uint32_t>(std::max(0, machine_.Monitors().Read(monitorIndex_).modeWidth));
}

std::uint32_t SyntheticMonitorDesktop::Height() const {
  return static_cast<std::uint32_t>(std::max(0, machine_.Monitors().Read(monitorIndex_).modeHeight));
}

DesktopChanges SyntheticMonitorDesktop::Changes() {
  const MonitorState state = machine_.Monitors().Read(monitorIndex_);
  return DesktopChanges{state.DesktopFrame(machine_.Clock().NowMilliseconds()), state.pointerUpdates};
}

// The picture is drawn at any size, so a caller holding the size of an
// earlier mode still gets a whole picture (its session is lost anyway). It
// is drawn from the clock alone, so every reader gets the same picture.
bool SyntheticMonitorDesktop::Draw(DesktopPixelFormat format, std::uint8_t* pixels, std::size_t stride,
                                   std::uint32_t pictureWidth, std::uint32_t pictureHeight, std::uint64_t /*readerHas*/,
                                   std::uint64_t& frame) {
  const MonitorState state = machine_.Monitors().Read(monitorIndex_);
  frame = state.DesktopFrame(machine_.Clock().NowMilliseconds());
  const int width = static_cast<int>(pictureWidth);
  const int height = static_cast<int>(pictureHeight);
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
