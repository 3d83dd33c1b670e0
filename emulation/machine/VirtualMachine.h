// The live virtual machine that every emulated entry point consults: its
// description, fault plan, call trace, clock, module and class registries.
// Tests install one for their duration with ScopedMachine; without one, the
// default machine is built at first use.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "emulation/desktop/MonitorDesktop.h"
#include "emulation/machine/CallTrace.h"
#include "emulation/machine/FaultPlan.h"
#include "emulation/machine/MachineDescription.h"
#include "emulation/machine/ManualClock.h"
#include "emulation/machine/MonitorStates.h"

namespace QuenlorEmulation {

// Creates an object of a registered class for CoCreateInstance.
using ClassFactory = std::function<HRESULT(REFIID iid, void** object)>;

struct LoadedModule {
  ModuleDescription description;
  std::atomic<std::uint32_t> loadCount{0};  // LoadLibraryW calls not yet freed
  bool resident = false;                    // loaded at start; never unloads
  bool Loaded() const { return resident || loadCount > 0; }
};

class VirtualMachine {
 public:
  explicit VirtualMachine(MachineDescription description);

  const MachineDescription& Description() const { return description_; }
  FaultPlan& Faults() { return faults_; }
  CallTrace& Trace() { return trace_; }
  ManualClock& Clock() { return clock_; }
  // What the monitors show now; index them with MonitorIndex.
  MonitorStates& Monitors() { return monitors_; }
  // What the monitors' desktops show, from each monitor's source.
  MonitorDesktops& Desktops() { return desktops_; }

  // Decides the fate of one call: records it when tracing and asks the fault plan.
  HRESULT Consult(const CallSite& site);
  // Runs `hook` on the calling thread each time the system makes `call`,
  // before the call does its work: a test looks at the machine at that
  // exact point (which locks are held, what is bound). Set before the calls.
  void WhenCalled(std::string call, std::function<void()> hook);

  void RegisterClass(const CLSID& clsid, ClassFactory factory);
  const ClassFactory* FindClass(const CLSID& clsid) const;

  LoadedModule* FindModule(const std::wstring& name);
  std::list<LoadedModule>& Modules() { return modules_; }

  // Monitors have handles in the order of adapters and their outputs.
  HMONITOR MonitorHandle(std::size_t adapter, std::size_t output) const;
  const MonitorDescription* FindMonitor(HMONITOR monitor) const;
  // The flat index of a monitor (its place in MonitorStates), or -1.
  std::ptrdiff_t MonitorIndex(HMONITOR monitor) const;
  std::size_t MonitorIndex(std::size_t adapter, std::size_t output) const;
  // Where monitor `index` stands on the desktop now: its described origin
  // and the size of its current mode (a mode change resizes it).
  RECT DesktopCoordinates(std::size_t index) const;

  // Media Foundation start-ups not yet matched by a shut-down; one encoder
  // per thread starts and shuts down on its own thread.
  void StartMediaFoundation() { ++mediaFoundationStarts_; }
  void ShutDownMediaFoundation();
  std::int32_t MediaFoundationStarts() const { return mediaFoundationStarts_; }

  // Encoders whose hardware died for good (EncoderBehaviour::staysDead): no
  // transform of theirs can be made afterwards. S_OK while an encoder lives.
  void MarkEncoderDead(const CLSID& clsid, HRESULT reason);
  HRESULT DeadEncoderReason(const CLSID& clsid);

 private:
  MachineDescription description_;
  FaultPlan faults_;
  CallTrace trace_;
  ManualClock clock_;
  MonitorStates monitors_;
  MonitorDesktops desktops_;
  std::mutex consultMutex_;
  std::vector<std::pair<std::string, std::function<void()>>> hooks_;
  std::list<LoadedModule> modules_;  // a list: handles point at its nodes
  std::vector<std::pair<CLSID, ClassFactory>> classes_;
  std::atomic<std::int32_t> mediaFoundationStarts_{0};
  std::mutex deadEncodersMutex_;
  std::vector<std::pair<CLSID, HRESULT>> deadEncoders_;
};

// The machine in force on this process.
VirtualMachine& Machine();

// Where the machine reports what a test must hear about: a fault rule that
// never fired, memory handed to the wrong allocator's free. The test support
// turns reports into test failures; without a reporter they go to stderr.
using ProblemReporter = void (*)(const std::string& problem);
void SetProblemReporter(ProblemReporter reporter);
void ReportProblem(const std::string& problem);

// Installs a machine for the guard's life and restores the previous one after;
// reports the machine's fault rules that never fired.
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
