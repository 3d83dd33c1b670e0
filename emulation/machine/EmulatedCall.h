// How an emulated entry point asks the machine whether it may run.
#pragma once

#include <optional>
#include <string_view>

#include "emulation/com/Results.h"
#include "emulation/machine/FaultPlan.h"

namespace QuenlorEmulation {

HRESULT ConsultCall(std::string_view call, const void* object = nullptr, const GUID* key = nullptr,
                    std::optional<std::uint64_t> value = std::nullopt);

}  // namespace QuenlorEmulation

// Returns the scripted failure from the enclosing emulated function, if any.
#define EMULATED_CALL(...)                                                          \
  do {                                                                              \
    const HRESULT emulatedFault = ::QuenlorEmulation::ConsultCall(__VA_ARGS__);     \
    if (FAILED(emulatedFault)) return emulatedFault;                                \
  } while (false)
