#include <utility>

#include "emulation/desktop/MonitorDesktop.h"
#include "emulation/desktop/SyntheticMonitorDesktop.h"
#include "emulation/desktop/X11MonitorDesktop.h"
#include "emulation/machine/VirtualMachine.h"

namespace QuenlorEmulation {

MonitorDesktops::MonitorDesktops(VirtualMachine& machine) : machine_(machine) {}

MonitorDesktops::~MonitorDesktops() = default;

MonitorDesktop* MonitorDesktops::Of(std::size_t index, std::string* whyNot) {
  std::lock_guard lock(mutex_);
  if (desktops_.empty()) {
    desktops_.resize(machine_.Monitors().Count());
    failures_.resize(desktops_.size());
  }
  if (index >= desktops_.size()) {
    if (whyNot != nullptr) *whyNot = "no monitor " + std::to_string(index);
    return nullptr;
  }
  if (desktops_[index] == nullptr && failures_[index].empty()) {
    const MonitorDescription* monitor = nullptr;
    std::size_t rest = index;
    for (const AdapterDescription& adapter : machine_.Description().adapters) {
      if (rest < adapter.outputs.size()) {
        monitor = &adapter.outputs[rest];
        break;
      }
      rest -= adapter.outputs.size();
    }
    if (monitor->source == DesktopSource::X11Screen) {
      std::string reason;
      auto screen = X11Desktop::Open(monitor->x11Display, reason);
      if (screen == nullptr) {
        failures_[index] = reason;
      } else {
        desktops_[index] = std::make_unique<X11MonitorDesktop>(machine_, std::move(screen));
      }
    } else {
      desktops_[index] = std::make_unique<SyntheticMonitorDesktop>(machine_, index);
    }
  }
  if (desktops_[index] == nullptr && whyNot != nullptr) *whyNot = failures_[index];
  return desktops_[index].get();
}

bool ShowX11ScreenOnEveryMonitor(MachineDescription& machine, const std::string& display, std::string& whyNot) {
  const auto screen = X11Desktop::Open(display, whyNot);
  if (screen == nullptr) return false;
  const auto width = static_cast<LONG>(screen->Width());
  const auto height = static_cast<LONG>(screen->Height());
  LONG left = 0;
  for (AdapterDescription& adapter : machine.adapters) {
    for (MonitorDescription& monitor : adapter.outputs) {
      monitor.source = DesktopSource::X11Screen;
      monitor.x11Display = display;
      monitor.desktopCoordinates = RECT{left, 0, left + width, height};
      left += width;
    }
  }
  return true;
}

}  // namespace QuenlorEmulation
