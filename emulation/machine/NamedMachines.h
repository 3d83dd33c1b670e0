// The named virtual machines that tests, the tools and the README share. A
// script chooses one by name, so the names never change.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "emulation/machine/MachineDescription.h"

namespace QuenlorEmulation {

struct NamedMachine {
  const char* name;
  const char* summary;  // one line, for listings
  MachineDescription (*build)();
};

// Every named machine, `default` first.
const std::vector<NamedMachine>& NamedMachines();

// The machine called `name`, or nothing when there is none.
std::optional<MachineDescription> FindNamedMachine(std::string_view name);

}  // namespace QuenlorEmulation
