// What a virtual monitor shows right now, as opposed to what it was built
// with: colour settings a user changes while capture runs, the pointer, the
// desktop picture's changes and the events that end a duplication session.
// Shared by DXGI, GDI and the display configuration; every access is locked,
// so a test may change a monitor while another thread captures it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "emulation/machine/MachineDescription.h"

namespace QuenlorEmulation {

// A cursor image. A colour cursor has BGRA pixels with straight alpha; a
// monochrome one has the AND and XOR masks (one bit per pixel, rows padded to
// 16 bits as Windows keeps them) and is drawn with the screen-inverting rule.
struct PointerShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool monochrome = false;
  std::vector<std::uint32_t> colour;  // width × height, 0xAARRGGBB
  std::vector<std::uint8_t> andMask;  // monochrome: height rows
  std::vector<std::uint8_t> xorMask;  // monochrome: height rows
  std::uint32_t MaskStride() const { return (width + 15) / 16 * 2; }
};

// A 2 × 2 colour arrow-like block is too small to see; this is a 12 × 19
// white arrow with a black border, the usual shape.
PointerShape ArrowPointer();
// A monochrome I-beam: XOR-only pixels that invert what is underneath.
PointerShape InvertingPointer();

struct MonitorState {
  // Colour, as the display settings show it.
  bool hdr = false;
  float sdrWhiteNits = 80.0f;
  float peakLuminanceNits = 270.0f;
  // The pointer: position on the monitor (its top-left corner: hot spot 0,0),
  // visibility and shape. `pointerUpdates` counts moves and changes.
  std::int32_t pointerX = 0;
  std::int32_t pointerY = 0;
  bool pointerVisible = true;
  PointerShape pointerShape = ArrowPointer();
  std::uint64_t pointerUpdates = 0;
  std::uint64_t pointerUpdateTick = 0;
  // The desktop picture: changes counted explicitly, plus one per
  // `desktopFramePeriodMs` of the machine's clock when that is not 0.
  std::uint64_t explicitDesktopChanges = 0;
  std::uint64_t lastExplicitChangeTick = 0;
  std::uint32_t desktopFramePeriodMs = 0;
  // The display mode's size (a mode change may alter it) and how often the
  // Graphics Capture items of the monitor were closed by the system.
  std::int32_t modeWidth = 0;
  std::int32_t modeHeight = 0;
  std::uint64_t captureItemCloses = 0;
  // Graphics Capture sessions that frame the monitor in their coloured
  // border right now (the user sees it on the screen, not in the frames).
  std::uint32_t captureBorders = 0;
  // Desktop Duplication sessions of the monitor's output that are alive.
  std::uint32_t duplications = 0;
  // Mode changes, desktop switches and HDR toggles: a duplication made under
  // an older generation is lost.
  std::uint64_t sessionGeneration = 0;

  // The desktop picture's frame number at `nowMs`.
  std::uint64_t DesktopFrame(std::uint64_t nowMs) const {
    return explicitDesktopChanges + (desktopFramePeriodMs == 0 ? 0 : nowMs / desktopFramePeriodMs);
  }
};

class MonitorStates {
 public:
  explicit MonitorStates(const MachineDescription& description);

  std::size_t Count() const { return states_.size(); }
  // A copy of monitor `index` (in the order of adapters and their outputs).
  MonitorState Read(std::size_t index) const;

  // User actions. Turning HDR on or off, a mode change and a desktop switch
  // end every duplication of the monitor, as on Windows.
  void SetHdr(std::size_t index, bool hdr);
  void SetSdrWhiteNits(std::size_t index, float nits);
  void SetPeakLuminance(std::size_t index, float nits);
  void ChangeMode(std::size_t index);
  // A mode change to another resolution: the monitor's desktop rectangle
  // (output, GDI), its synthetic picture, Graphics Capture and every
  // duplication made afterwards follow the new size; duplications made
  // before are lost as with any mode change.
  void ChangeMode(std::size_t index, std::int32_t width, std::int32_t height);
  // The system closes every Graphics Capture item of the monitor, as when it
  // goes away; capture through them ends. Windows says so only through the
  // items' Closed event, which it raises on a thread of its own: each
  // listener is called there, and the call returns after the last one.
  void CloseCaptureItems(std::size_t index);
  // A capture session starts or stops framing the monitor in its border.
  void ShowCaptureBorder(std::size_t index, bool shown);
  // A process duplicates an output once at a time: false (and nothing
  // counted) while a session of the monitor is alive.
  bool StartDuplication(std::size_t index);
  void EndDuplication(std::size_t index);
  using ItemCloseListener = std::function<void(std::size_t index)>;
  std::uint64_t AddItemCloseListener(ItemCloseListener listener);
  // Returns once no call of the listener is under way.
  void RemoveItemCloseListener(std::uint64_t token);
  void SwitchDesktop(std::size_t index);
  void ChangeDesktop(std::size_t index, std::uint64_t nowMs);
  void MovePointer(std::size_t index, std::int32_t x, std::int32_t y, std::uint64_t nowMs);
  void ShowPointer(std::size_t index, bool visible, std::uint64_t nowMs);
  void SetPointerShape(std::size_t index, PointerShape shape, std::uint64_t nowMs);

  // The display configuration changes right after the next `count` sizing
  // calls (GetDisplayConfigBufferSizes), as when a monitor is plugged in:
  // the configuration queried then no longer fits the sizes just given.
  void ChangeConfigurationAfterSizing(std::uint32_t count);
  // True (and one change used) when the configuration changes after this sizing.
  bool TakeConfigurationChange();

 private:
  mutable std::mutex mutex_;
  std::vector<MonitorState> states_;
  // Recursive: a listener may stop listening from within its call.
  std::recursive_mutex listenersMutex_;
  std::map<std::uint64_t, ItemCloseListener> itemCloseListeners_;
  std::uint64_t nextListenerToken_ = 0;
  std::uint32_t configurationChanges_ = 0;
};

}  // namespace QuenlorEmulation
