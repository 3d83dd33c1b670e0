// Whether a monitor shows an HDR desktop, how bright SDR white is on it and
// how bright the display gets: what both capture backends and the HDR tone
// mapper need to know about the captured monitor.
#pragma once

#include "platform/Platform.h"

namespace QuenlorNative {

struct MonitorColorInfo {
  bool isHdr = false;
  float sdrWhiteLevel = 1.0f;     // multiples of 80 nits
  float peakLuminance = 1000.0f;  // nits

  bool operator==(const MonitorColorInfo&) const = default;
};

// Reads the colour state of the DXGI output that shows `monitor`. Leaves
// `info` untouched when no output shows it (0x80070490); once the output is
// found, `info` always holds a complete record, defaults where the platform
// could not say.
HRESULT GetMonitorColorInfo(HMONITOR monitor, MonitorColorInfo* info);

}  // namespace QuenlorNative
