#include "tools/common/MachineChoice.h"

#if !defined(_WIN32)
#include <memory>
#include <optional>

#include "emulation/desktop/MonitorDesktop.h"
#include "emulation/machine/NamedMachines.h"
#include "emulation/machine/VirtualMachine.h"
#endif

namespace QuenlorTools {

const char* const kDesktopOptionHelp =
    "what every monitor shows (off Windows): synthetic (a generated desktop), hdr (the generated desktop in"
    " scRGB on monitors made HDR, 1000 nits peak), x11 (the X screen DISPLAY names)";

#if defined(_WIN32)

bool ChooseMachine(const std::string& /*name*/, std::string& error) {
  error = "--machine chooses a virtual machine of the emulated platform; on Windows the machine is this one";
  return false;
}

bool ChooseDesktop(const std::string& /*name*/, std::string& error) {
  error = "--desktop chooses what the emulated platform's monitors show; on Windows the desktop is this one";
  return false;
}

#else

namespace {

using QuenlorEmulation::MachineDescription;

enum class Desktop { Synthetic, Hdr, X11 };

struct Choice {
  std::string machine = "default";
  std::optional<Desktop> desktop;
};

Choice& Chosen() {
  static Choice choice;
  return choice;
}

bool ApplyDesktop(Desktop desktop, MachineDescription& machine, std::string& error) {
  if (desktop == Desktop::X11) {
    if (QuenlorEmulation::ShowX11ScreenOnEveryMonitor(machine, "", error)) return true;
    error = "--desktop x11: " + error;
    return false;
  }
  for (auto& adapter : machine.adapters) {
    for (auto& monitor : adapter.outputs) {
      monitor.source = QuenlorEmulation::DesktopSource::Synthetic;
      monitor.hdr = desktop == Desktop::Hdr;
      if (monitor.hdr) monitor.peakLuminanceNits = 1000.0f;
    }
  }
  return true;
}

// Installed until the process ends: the encoder's last release runs before exit.
bool Install(std::string& error) {
  auto description = QuenlorEmulation::FindNamedMachine(Chosen().machine);
  if (!description) {
    error = "no machine called '" + Chosen().machine + "' (known:";
    for (const auto& machine : QuenlorEmulation::NamedMachines()) error += std::string(" ") + machine.name;
    error += ")";
    return false;
  }
  if (Chosen().desktop && !ApplyDesktop(*Chosen().desktop, *description, error)) return false;
  static std::unique_ptr<QuenlorEmulation::ScopedMachine> installed;
  installed.reset();
  installed = std::make_unique<QuenlorEmulation::ScopedMachine>(std::move(*description));
  return true;
}

}  // namespace

bool ChooseMachine(const std::string& name, std::string& error) {
  Chosen().machine = name;
  return Install(error);
}

bool ChooseDesktop(const std::string& name, std::string& error) {
  static const std::pair<const char*, Desktop> kNames[] = {
      {"synthetic", Desktop::Synthetic}, {"hdr", Desktop::Hdr}, {"x11", Desktop::X11}};
  for (const auto& [known, desktop] : kNames) {
    if (name == known) {
      Chosen().desktop = desktop;
      return Install(error);
    }
  }
  error = "--desktop takes synthetic, hdr or x11, not '" + name + "'";
  return false;
}

#endif

}  // namespace QuenlorTools
