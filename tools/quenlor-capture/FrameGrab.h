// One frame of a monitor through the system's Desktop Duplication backend,
// cursor and tone mapping included, read back to memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QuenlorCapture {

struct GrabbedFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // tightly packed rows
  bool hdr = false;                // the monitor's desktop is HDR (the frame was tone-mapped)
};

// Monitor `monitorIndex`, counted as EnumDisplayMonitors gives them. Throws
// a ToolError: kUsageExit when there is no such monitor, kFailureExit when
// the capture fails.
GrabbedFrame GrabFrame(std::int32_t monitorIndex);

}  // namespace QuenlorCapture
