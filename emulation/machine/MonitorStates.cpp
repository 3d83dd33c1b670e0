#include "emulation/machine/MonitorStates.h"

#include <thread>
#include <utility>

namespace QuenlorEmulation {

PointerShape ArrowPointer() {
  // Rows of the arrow: '#' black border, '.' white body, ' ' transparent.
  static const char* const kRows[] = {
      "#           ", "##          ", "#.#         ", "#..#        ", "#...#       ", "#....#      ", "#.....#     ",
      "#......#    ", "#.......#   ", "#........#  ", "#.........# ", "#......#####", "#...#..#    ", "#..# #..#   ",
      "#.#  #..#   ", "##    #..#  ", "#     #..#  ", "       #..# ", "        ##  ",
  };
  PointerShape shape;
  shape.width = 12;
  shape.height = 19;
  shape.colour.resize(static_cast<std::size_t>(shape.width) * shape.height);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      const char cell = kRows[y][x];
      shape.colour[y * shape.width + x] = cell == '#' ? 0xFF000000u : cell == '.' ? 0xFFFFFFFFu : 0u;
    }
  }
  return shape;
}

PointerShape InvertingPointer() {
  PointerShape shape;
  shape.width = 8;
  shape.height = 16;
  shape.monochrome = true;
  const std::uint32_t stride = shape.MaskStride();
  // AND all ones keeps the screen; XOR ones invert it: a 2-pixel-wide bar.
  shape.andMask.assign(static_cast<std::size_t>(stride) * shape.height, 0xFF);
  shape.xorMask.assign(static_cast<std::size_t>(stride) * shape.height, 0x00);
  for (std::uint32_t y = 0; y < shape.height; ++y) shape.xorMask[y * stride] = 0x18;  // pixels 3 and 4
  return shape;
}

MonitorStates::MonitorStates(const MachineDescription& description) {
  for (const AdapterDescription& adapter : description.adapters) {
    for (const MonitorDescription& monitor : adapter.outputs) {
      MonitorState state;
      state.hdr = monitor.hdr;
      state.sdrWhiteNits = monitor.sdrWhiteNits;
      state.peakLuminanceNits = monitor.peakLuminanceNits;
      state.pointerX = monitor.pointer.x;
      state.pointerY = monitor.pointer.y;
      state.pointerVisible = monitor.pointerVisible;
      state.desktopFramePeriodMs = monitor.desktopFramePeriodMs;
      state.modeWidth = monitor.desktopCoordinates.right - monitor.desktopCoordinates.left;
      state.modeHeight = monitor.desktopCoordinates.bottom - monitor.desktopCoordinates.top;
      states_.push_back(std::move(state));
    }
  }
}

MonitorState MonitorStates::Read(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_.at(index);
}

void MonitorStates::SetHdr(std::size_t index, bool hdr) {
  std::lock_guard<std::mutex> lock(mutex_);
  MonitorState& state = states_.at(index);
  if (state.hdr != hdr) ++state.sessionGeneration;
  state.hdr = hdr;
}

void MonitorStates::SetSdrWhiteNits(std::size_t index, float nits) {
  std::lock_guard<std::mutex> lock(mutex_);
  states_.at(index).sdrWhiteNits = nits;
}

void MonitorStates::SetPeakLuminance(std::size_t index, float nits) {
  std::lock_guard<std::mutex> lock(mutex_);
  states_.at(index).peakLuminanceNits = nits;
}

void MonitorStates::ChangeMode(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++states_.at(index).sessionGeneration;
}

void MonitorStates::ChangeMode(std::size_t index, std::int32_t width, std::int32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  MonitorState& state = states_.at(index);
  state.modeWidth = width;
  state.modeHeight = height;
  ++state.sessionGeneration;
}

void MonitorStates::CloseCaptureItems(std::size_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++states_.at(index).captureItemCloses;
  }
  std::thread([this, index] {
    std::lock_guard<std::recursive_mutex> lock(listenersMutex_);
    // A copy: a listener may remove itself.
    const std::map<std::uint64_t, ItemCloseListener> listeners = itemCloseListeners_;
    for (const auto& [token, listener] : listeners) {
      if (itemCloseListeners_.count(token) != 0) listener(index);
    }
  }).join();
}

void MonitorStates::ShowCaptureBorder(std::size_t index, bool shown) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint32_t& borders = states_.at(index).captureBorders;
  borders = shown ? borders + 1 : borders - 1;
}

bool MonitorStates::StartDuplication(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint32_t& duplications = states_.at(index).duplications;
  if (duplications != 0) return false;
  ++duplications;
  return true;
}

void MonitorStates::EndDuplication(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  --states_.at(index).duplications;
}

std::uint64_t MonitorStates::AddItemCloseListener(ItemCloseListener listener) {
  std::lock_guard<std::recursive_mutex> lock(listenersMutex_);
  itemCloseListeners_.emplace(++nextListenerToken_, std::move(listener));
  return nextListenerToken_;
}

void MonitorStates::RemoveItemCloseListener(std::uint64_t token) {
  std::lock_guard<std::recursive_mutex> lock(listenersMutex_);
  itemCloseListeners_.erase(token);
}

void MonitorStates::SwitchDesktop(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++states_.at(index).sessionGeneration;
}

void MonitorStates::ChangeDesktop(std::size_t index, std::uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  MonitorState& state = states_.at(index);
  ++state.explicitDesktopChanges;
  state.lastExplicitChangeTick = nowMs;
}

void MonitorStates::MovePointer(std::size_t index, std::int32_t x, std::int32_t y, std::uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  MonitorState& state = states_.at(index);
  state.pointerX = x;
  state.pointerY = y;
  ++state.pointerUpdates;
  state.pointerUpdateTick = nowMs;
}

void MonitorStates::ShowPointer(std::size_t index, bool visible, std::uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  MonitorState& state = states_.at(index);
  state.pointerVisible = visible;
  ++state.pointerUpdates;
  state.pointerUpdateTick = nowMs;
}

void MonitorStates::SetPointerShape(std::size_t index, PointerShape shape, std::uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  MonitorState& state = states_.at(index);
  state.pointerShape = std::move(shape);
  ++state.pointerUpdates;
  state.pointerUpdateTick = nowMs;
}

void MonitorStates::ChangeConfigurationAfterSizing(std::uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  configurationChanges_ = count;
}

bool MonitorStates::TakeConfigurationChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (configurationChanges_ == 0) return false;
  --configurationChanges_;
  return true;
}

}  // namespace QuenlorEmulation
