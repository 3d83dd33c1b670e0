#include "tools/quenlor-encode/Monitors.h"

#include <string>

#include "platform/Platform.h"
#include "tools/common/ToolError.h"

namespace QuenlorEncode {

using QuenlorTools::UsageError;

namespace {

struct MonitorSearch {
  std::int32_t wanted;
  std::int32_t seen = 0;
  HMONITOR found = nullptr;
};

// A named function rather than a lambda: the callback has the platform's
// calling convention, which differs from the default one on 32-bit Windows.
BOOL CALLBACK VisitMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* state = reinterpret_cast<MonitorSearch*>(data);
  if (state->seen++ == state->wanted) {
    state->found = monitor;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

MonitorChoice FindMonitor(std::int32_t index) {
  MonitorSearch search{index};
  EnumDisplayMonitors(nullptr, nullptr, VisitMonitor, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) UsageError("no monitor " + std::to_string(index));
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(search.found, &info)) return MonitorChoice{search.found, 0, 0};
  return MonitorChoice{search.found, info.rcMonitor.right - info.rcMonitor.left,
                       info.rcMonitor.bottom - info.rcMonitor.top};
}

}  // namespace QuenlorEncode
