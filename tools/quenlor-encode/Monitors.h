// The machine's monitors, found the Windows way.
#pragma once

#include <cstdint>

namespace QuenlorEncode {

struct MonitorChoice {
  void* handle;  // an HMONITOR
  std::int32_t width;
  std::int32_t height;
};

// The monitor at `index` in the platform's order, with its size on the
// desktop. Throws ToolError (a usage error) when there is none.
MonitorChoice FindMonitor(std::int32_t index);

}  // namespace QuenlorEncode
