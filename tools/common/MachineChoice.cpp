#include "tools/common/MachineChoice.h"

#if !defined(_WIN32)
#include <cstdlib>
#include <memory>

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

std::string ChosenMachineName() { return ""; }

#else

namespace {

// The machine the tools start from: the one QUENLOR_MACHINE names, as for
// any process, until --machine names another.
std::string MachineOfTheEnvironment() {
  const char* named = std::getenv("QUENLOR_MACHINE");
  return named != nullptr && *named != '\0' ? named : "default";
}

struct Choice {
  std::string machine = MachineOfTheEnvironment();
  std::string desktop;  // empty: what the machine shows by itself
};

Choice& Chosen() {
  static Choice choice;
  return choice;
}

// Installed until the process ends: the encoder's last release runs before exit.
bool Install(std::string& error) {
  auto description = QuenlorEmulation::FindNamedMachine(Chosen().machine);
  if (!description) {
    error = "no machine called '" + Chosen().machine + "' (known: " + QuenlorEmulation::NamedMachineList() + ")";
    return false;
  }
  if (!Chosen().desktop.empty() &&
      !QuenlorEmulation::ShowDesktopOnEveryMonitor(*description, Chosen().desktop, error)) {
    error = "--desktop " + Chosen().desktop + ": " + error;
    return false;
  }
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

std::string ChosenMachineName() { return Chosen().machine; }

bool ChooseDesktop(const std::string& name, std::string& error) {
  if (name != "synthetic" && name != "hdr" && name != "x11") {
    error = "--desktop takes synthetic, hdr or x11, not '" + name + "'";
    return false;
  }
  Chosen().desktop = name;
  return Install(error);
}

#endif

}  // namespace QuenlorTools
