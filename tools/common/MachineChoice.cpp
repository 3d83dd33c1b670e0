#include "tools/common/MachineChoice.h"

#if !defined(_WIN32)
#include <memory>

#include "emulation/machine/NamedMachines.h"
#include "emulation/machine/VirtualMachine.h"
#endif

namespace QuenlorTools {

#if defined(_WIN32)

bool ChooseMachine(const std::string& /*name*/, std::string& error) {
  error = "--machine chooses a virtual machine of the emulated platform; on Windows the machine is this one";
  return false;
}

#else

bool ChooseMachine(const std::string& name, std::string& error) {
  auto description = QuenlorEmulation::FindNamedMachine(name);
  if (!description) {
    error = "no machine called '" + name + "' (known:";
    for (const auto& machine : QuenlorEmulation::NamedMachines()) error += std::string(" ") + machine.name;
    error += ")";
    return false;
  }
  // Installed until the process ends: the encoder's last release runs before exit.
  static std::unique_ptr<QuenlorEmulation::ScopedMachine> chosen;
  chosen.reset();
  chosen = std::make_unique<QuenlorEmulation::ScopedMachine>(std::move(*description));
  return true;
}

#endif

}  // namespace QuenlorTools
