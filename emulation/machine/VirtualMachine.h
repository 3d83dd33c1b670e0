// The live virtual machine that every emulated entry point consults: its
// description, fault plan, call trace, clock, module and class registries.
// Tests install one for their duration with ScopedMachine; without one, the
// default machine is built at first use.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "emulation/machine/CallTrace.h"
#include "emulation/machine/FaultPlan.h"
#include "emulation/machine/MachineDescription.h"
#include "emulation/machine/ManualClock.h"

namespace QuenlorEmulation {

// Creates an object of a registered class for CoCreateInstance.
using ClassFactory = std::function<HRESULT(REFIID iid, void** object)>;

struct LoadedModule {
  ModuleDescription description;
  std::uint32_t loadCount = 0;        // LoadLibraryW calls not yet freed
  bool resident = false;              // loaded at start; never unloads
  bool Loaded() const { return resident || loadCount > 0; }
};

class VirtualMachine {
 public:
  explicit VirtualMachine(MachineDescription description);

  const MachineDescription& Description() const { return description_; }
  FaultPlan& Faults() { return faults_; }
  CallTrace& Trace() { return trace_; }
  ManualClock& Clock() { return clock_; }

  // Decides the fate of one call: records it when tracing and asks the fault plan.
  HRESULT Consult(const CallSite& site);

  void RegisterClass(const CLSID& clsid, ClassFactory factory);
  const ClassFactory* FindClass(const CLSID& clsid) const;

  LoadedModule* FindModule(const std::wstring& name);
  std::list<LoadedModule>& Modules() { return modules_; }

  // Monitors have handles in the order of adapters and their outputs.
  HMONITOR MonitorHandle(std::size_t adapter, std::size_t output) const;
  const MonitorDescription* FindMonitor(HMONITOR monitor) const;

  // Media Foundation start-ups not yet matched by a shut-down.
  std::int32_t& MediaFoundationStarts() { return mediaFoundationStarts_; }

 private:
  MachineDescription description_;
  FaultPlan faults_;
  CallTrace trace_;
  ManualClock clock_;
  std::mutex consultMutex_;
  std::list<LoadedModule> modules_;   // a list: handles point at its nodes
  std::vector<std::pair<CLSID, ClassFactory>> classes_;
  std::int32_t mediaFoundationStarts_ = 0;
};

// The machine in force on this process.
VirtualMachine& Machine();

// Installs a machine for the guard's life and restores the previous one after.
class ScopedMachine {
 public:
  explicit ScopedMachine(MachineDescription description = MachineDescription::Default());
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

  VirtualMachine* operator->() { return machine_.get(); }
  VirtualMachine& operator*() { return *machine_; }

 private:
  std::unique_ptr<VirtualMachine> machine_;
  VirtualMachine* previous_;
};

}  // namespace QuenlorEmulation
