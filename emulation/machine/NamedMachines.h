// The named virtual machines that tests, the tools and the README share. A
// script chooses one by name, so the names never change.
#pragma once

#include <optional>
#include <string>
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

// "default software-only ...": the names, for messages.
std::string NamedMachineList();

// What every monitor of `machine` shows: "synthetic" (the generated SDR
// desktop), "hdr" (the generated scRGB desktop, on monitors made HDR) or
// "x11" (the X screen DISPLAY names). False with the reason otherwise.
bool ShowDesktopOnEveryMonitor(MachineDescription& machine, std::string_view desktop, std::string& whyNot);

// The machine a process gets at first use: QUENLOR_MACHINE names it
// (`default` when unset) and QUENLOR_DESKTOP chooses what its monitors show
// (unset: the X screen when DISPLAY names one that opens). A name that
// means nothing is reported, and the process gets a machine with no
// adapters and no encoders, so that nothing pretends to work.
MachineDescription MachineChosenByEnvironment();

}  // namespace QuenlorEmulation
