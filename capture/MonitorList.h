// The monitors of this computer as DXGI sees them, for a host choosing the
// one to capture: each output of each adapter, in the adapters' order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace QuenlorNative {

struct ListedMonitor {
  HMONITOR handle = nullptr;
  std::wstring deviceName;  // \\.\DISPLAYn
  RECT desktopCoordinates{};
  bool primary = false;
  bool hdr = false;
  std::wstring adapter;  // the description of the adapter that drives it
  LUID adapterLuid{};
};

// On failure the list is empty and the result is the failed call's.
HRESULT ListMonitors(std::vector<ListedMonitor>& monitors);

// True when `monitor` names a monitor of this computer now.
bool MonitorExists(HMONITOR monitor);

}  // namespace QuenlorNative
