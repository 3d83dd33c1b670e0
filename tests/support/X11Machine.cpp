#include "tests/support/X11Machine.h"

#include <utility>

#include "emulation/desktop/MonitorDesktop.h"

namespace QuenlorTest {

std::unique_ptr<QuenlorEmulation::ScopedMachine> MachineShowingXvfb(XvfbServer& server, XPainter& painter, int width,
                                                                    int height,
                                                                    QuenlorEmulation::MachineDescription description,
                                                                    std::string& whyNot) {
  if (!server.Start(width, height, whyNot)) return nullptr;
  if (!painter.Open(server.DisplayName())) {
    whyNot = "no connection to draw on " + server.DisplayName();
    return nullptr;
  }
  if (!QuenlorEmulation::ShowX11ScreenOnEveryMonitor(description, server.DisplayName(), whyNot)) return nullptr;
  return std::make_unique<QuenlorEmulation::ScopedMachine>(std::move(description));
}

std::uint32_t RgbAt(const std::vector<std::uint8_t>& bgra, int width, int x, int y) {
  const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
  return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

}  // namespace QuenlorTest
