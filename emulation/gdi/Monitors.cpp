// Finding monitors the Windows way, over the machine's outputs.
#include <cwchar>

#include "emulation/dxgi/Dxgi.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"

namespace {

using QuenlorEmulation::Machine;
using QuenlorEmulation::MonitorDescription;

// Monitor handles, positions and details are answered from the machine's adapters and outputs,
// visited adapter by adapter. Right and bottom edges are excluded when a point is tested: an area
// from 0 to 1920 holds x 1919 but not 1920, so a neighbour starting at 1920 gets that point and
// side-by-side monitors never both match.
bool Contains(const RECT& area, POINT point) {
  return point.x >= area.left && point.x < area.right && point.y >= area.top && point.y < area.bottom;
}

}  // namespace

BOOL EnumDisplayMonitors(HDC dc, LPCRECT /*clip*/, MONITORENUMPROC callback, LPARAM data) {
  const QuenlorEmulation::EmulatedCallScope call("EnumDisplayMonitors");
  if (FAILED(call.Fault()) || callback == nullptr) return FALSE;
  const auto& adapters = Machine().Description().adapters;
  for (std::size_t adapter = 0; adapter < adapters.size(); ++adapter) {
    for (std::size_t output = 0; output < adapters[adapter].outputs.size(); ++output) {
      // A local copy, since the callback receives a writable pointer; changes it makes do not
      // reach the machine.
      RECT area = Machine().DesktopCoordinates(Machine().MonitorIndex(adapter, output));
      const HMONITOR handle = Machine().MonitorHandle(adapter, output);
      // The callback is the system's code: its calls are the system's calls.
      const QuenlorEmulation::SystemCallback systemCode;
      if (!callback(handle, dc, &area, data)) return TRUE;
    }
  }
  return TRUE;
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  const QuenlorEmulation::EmulatedCallScope call("MonitorFromPoint", nullptr, nullptr, flags);
  if (FAILED(call.Fault())) return nullptr;
  const auto& adapters = Machine().Description().adapters;
  HMONITOR first = nullptr;
  for (std::size_t adapter = 0; adapter < adapters.size(); ++adapter) {
    for (std::size_t output = 0; output < adapters[adapter].outputs.size(); ++output) {
      HMONITOR handle = Machine().MonitorHandle(adapter, output);
      // Remembers the first monitor in enumeration order as the fallback for a point outside every
      // area.
      if (first == nullptr) first = handle;
      if (Contains(Machine().DesktopCoordinates(Machine().MonitorIndex(adapter, output)), point)) return handle;
    }
  }
  // Any flag other than MONITOR_DEFAULTTONULL gives that fallback, which is still null on a
  // machine without outputs.
  return flags == MONITOR_DEFAULTTONULL ? nullptr : first;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  const QuenlorEmulation::EmulatedCallScope call("GetMonitorInfoW", monitor);
  if (FAILED(call.Fault())) return FALSE;
  const MonitorDescription* found = Machine().FindMonitor(monitor);
  // The size has to match one of the two structures exactly, because it decides below how much
  // memory is written.
  if (found == nullptr || info == nullptr ||
      (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    return FALSE;
  }
  const RECT area = Machine().DesktopCoordinates(static_cast<std::size_t>(Machine().MonitorIndex(monitor)));
  info->rcMonitor = area;
  // The work area equals the whole monitor, with no space taken off for a taskbar.
  info->rcWork = area;
  // Windows places the primary monitor's top left corner at the desktop origin, so the position
  // alone identifies it.
  info->dwFlags = area.left == 0 && area.top == 0 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    // Valid only because cbSize has just shown that the caller supplied the larger structure.
    auto* extended = static_cast<MONITORINFOEXW*>(info);
    // szDevice has 32 elements, so 31 characters at most leave room for the terminator.
    const std::size_t length = std::min<std::size_t>(found->deviceName.size(), 31);
    std::wmemcpy(extended->szDevice, found->deviceName.c_str(), length);
    extended->szDevice[length] = L'\0';
  }
  return TRUE;
}
