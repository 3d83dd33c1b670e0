// How an emulated entry point asks the machine whether it may run.
//
// Only the system's calls are the machine's business: while an emulated entry
// point runs, every further emulated call that it makes on the same thread (an
// encoder creating its attribute store, copying a type, reading the sample it
// was given) is the emulation's own work and skips the fault plan and the call
// trace. A fault meant for the system therefore never lands inside the platform.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string_view>

#include "emulation/com/Results.h"
#include "emulation/machine/FaultPlan.h"

namespace QuenlorEmulation {

// Consults the machine for a call of the system, or answers S_OK without
// consulting or tracing when the emulation itself makes the call.
HRESULT ConsultCall(std::string_view call, const void* object = nullptr, const GUID* key = nullptr,
                    std::optional<std::uint64_t> value = std::nullopt, const GUID* guidValue = nullptr);

// True while this thread runs inside an emulated entry point (or InternalWork).
bool InsideEmulation();

// Marks the rest of a scope as the emulation's own work: the worker thread of
// an asynchronous transform, a factory building its objects.
class InternalWork {
 public:
  InternalWork();
  ~InternalWork();
  InternalWork(const InternalWork&) = delete;
  InternalWork& operator=(const InternalWork&) = delete;
};

// Leaves the emulation for the scope's life, for an emulated object that
// calls back into system code (an event handler): the system's calls made
// from there are consulted again.
class SystemCallback {
 public:
  SystemCallback();
  ~SystemCallback();
  SystemCallback(const SystemCallback&) = delete;
  SystemCallback& operator=(const SystemCallback&) = delete;

 private:
  std::uint32_t savedDepth_;
};

// Runs the part of a C-style entry point that allocates: an allocation that
// fails is E_OUTOFMEMORY, never an exception thrown out of the platform.
template <class Body>
HRESULT NoThrow(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// One emulated entry point: consults the machine (when the system made the
// call) and marks the rest of the entry point as internal work.
class EmulatedCallScope {
 public:
  EmulatedCallScope(std::string_view call, const void* object = nullptr, const GUID* key = nullptr,
                    std::optional<std::uint64_t> value = std::nullopt, const GUID* guidValue = nullptr)
      : fault_(ConsultCall(call, object, key, value, guidValue)) {}
  HRESULT Fault() const { return fault_; }

 private:
  HRESULT fault_;
  InternalWork internal_;
};

}  // namespace QuenlorEmulation

// Returns the scripted failure from the enclosing emulated function, if any;
// the rest of the function is the emulation's own work. One per function.
#define EMULATED_CALL(...)                                                    \
  const ::QuenlorEmulation::EmulatedCallScope emulatedCallScope(__VA_ARGS__); \
  if (FAILED(emulatedCallScope.Fault())) return emulatedCallScope.Fault()
