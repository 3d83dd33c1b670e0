// The synthetic desktop behind a virtual monitor: the picture moves on with
// the machine's clock and with the changes a test makes, and the pointer is
// the one the machine moves, shows, hides and shapes (hotspot 0,0).
#pragma once

#include "emulation/desktop/MonitorDesktop.h"

namespace QuenlorEmulation {

class SyntheticMonitorDesktop final : public MonitorDesktop {
 public:
  SyntheticMonitorDesktop(VirtualMachine& machine, std::size_t monitorIndex);

  // The monitor's current mode.
  std::uint32_t Width() const override;
  std::uint32_t Height() const override;
  DesktopChanges Changes() override;
  bool Draw(DesktopPixelFormat format, std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
            std::uint32_t height, std::uint64_t readerHas, std::uint64_t& frame) override;
  DesktopCursor Cursor() override;

 private:
  VirtualMachine& machine_;
  std::size_t monitorIndex_;
};

}  // namespace QuenlorEmulation
