// Off Windows the platform is emulated, and a host may choose which named
// virtual machine it runs on. On Windows the machine is the real one and
// there is nothing to choose.
#pragma once

#include <string>

namespace QuenlorTools {

// Installs the named machine for the rest of the process. On failure returns
// false with an explanation in `error` (the names there are).
bool ChooseMachine(const std::string& name, std::string& error);

}  // namespace QuenlorTools
