#include "emulation/machine/VirtualMachine.h"

#include <cstdio>

#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/NamedMachines.h"
#include "emulation/mf/encoders/H264EncoderTransform.h"
#include "emulation/winrt/HStrings.h"

namespace QuenlorEmulation {
namespace {

// Threads running encoders read it while a test installs the next machine.
std::atomic<VirtualMachine*> installedMachine{nullptr};
std::atomic<ProblemReporter> problemReporter{nullptr};

// Nesting of emulated entry points on this thread: above zero, calls are the
// emulation's own work.
thread_local std::uint32_t emulationDepth = 0;

}  // namespace

VirtualMachine::VirtualMachine(MachineDescription description)
    : description_(std::move(description)), monitors_(description_), desktops_(*this) {
  for (const ModuleDescription& module : description_.modules) {
    LoadedModule& loaded = modules_.emplace_back();
    loaded.description = module;
    loaded.resident = module.loadedAtStart;
  }
  for (const EncoderDescription& encoder : description_.encoders) {
    if (!encoder.createdByClsid) continue;
    RegisterClass(encoder.clsid,
                  [encoder](REFIID iid, void** object) { return CreateH264EncoderTransform(encoder, iid, object); });
  }
}

namespace {
// Handles start above zero so that no monitor is the null handle.
constexpr std::uintptr_t kFirstMonitorHandle = 0x10001;
}  // namespace

HMONITOR VirtualMachine::MonitorHandle(std::size_t adapter, std::size_t output) const {
  std::uintptr_t index = 0;
  for (std::size_t earlier = 0; earlier < adapter; ++earlier) index += description_.adapters[earlier].outputs.size();
  return reinterpret_cast<HMONITOR>(kFirstMonitorHandle + index + output);
}

const MonitorDescription* VirtualMachine::FindMonitor(HMONITOR monitor) const {
  std::uintptr_t index = reinterpret_cast<std::uintptr_t>(monitor) - kFirstMonitorHandle;
  for (const AdapterDescription& adapter : description_.adapters) {
    if (index < adapter.outputs.size()) return &adapter.outputs[index];
    index -= adapter.outputs.size();
  }
  return nullptr;
}

std::size_t VirtualMachine::MonitorIndex(std::size_t adapter, std::size_t output) const {
  return reinterpret_cast<std::uintptr_t>(MonitorHandle(adapter, output)) - kFirstMonitorHandle;
}

RECT VirtualMachine::DesktopCoordinates(std::size_t index) const {
  const MonitorDescription* monitor = FindMonitor(MonitorHandle(0, index));
  if (monitor == nullptr) return RECT{};
  const MonitorState state = monitors_.Read(index);
  const RECT& origin = monitor->desktopCoordinates;
  return RECT{origin.left, origin.top, origin.left + state.modeWidth, origin.top + state.modeHeight};
}

std::ptrdiff_t VirtualMachine::MonitorIndex(HMONITOR monitor) const {
  if (FindMonitor(monitor) == nullptr) return -1;
  return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(monitor) - kFirstMonitorHandle);
}

HRESULT VirtualMachine::Consult(const CallSite& site) {
  HRESULT result = S_OK;
  const std::function<void()>* hook = nullptr;
  {
    std::lock_guard<std::mutex> lock(consultMutex_);
    result = faults_.Empty() ? S_OK : faults_.Consult(site);
    if (trace_.Recording()) {
      try {
        trace_.Record(site, result);
      } catch (...) {
        // A test aid out of memory loses a record; the call itself goes on.
      }
    }
    for (const auto& [call, candidate] : hooks_) {
      if (call == site.call) hook = &candidate;
    }
  }
  // Outside the lock: a hook may look at the machine from other threads.
  if (hook != nullptr) (*hook)();
  return result;
}

void VirtualMachine::WhenCalled(std::string call, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(consultMutex_);
  hooks_.emplace_back(std::move(call), std::move(hook));
}

void VirtualMachine::ShutDownMediaFoundation() {
  std::int32_t starts = mediaFoundationStarts_.load();
  while (starts > 0 && !mediaFoundationStarts_.compare_exchange_weak(starts, starts - 1)) {
  }
}

void VirtualMachine::RegisterClass(const CLSID& clsid, ClassFactory factory) {
  classes_.emplace_back(clsid, std::move(factory));
}

const ClassFactory* VirtualMachine::FindClass(const CLSID& clsid) const {
  for (const auto& [registered, factory] : classes_) {
    if (registered == clsid) return &factory;
  }
  return nullptr;
}

LoadedModule* VirtualMachine::FindModule(const std::wstring& name) {
  for (LoadedModule& module : modules_) {
    if (module.description.name == name) return &module;
  }
  return nullptr;
}

void VirtualMachine::MarkEncoderDead(const CLSID& clsid, HRESULT reason) {
  std::lock_guard<std::mutex> lock(deadEncodersMutex_);
  for (const auto& [dead, deadReason] : deadEncoders_) {
    if (dead == clsid) return;
  }
  deadEncoders_.emplace_back(clsid, reason);
}

HRESULT VirtualMachine::DeadEncoderReason(const CLSID& clsid) {
  std::lock_guard<std::mutex> lock(deadEncodersMutex_);
  for (const auto& [dead, reason] : deadEncoders_) {
    if (dead == clsid) return reason;
  }
  return S_OK;
}

VirtualMachine& Machine() {
  VirtualMachine* installed = installedMachine.load(std::memory_order_acquire);
  if (installed != nullptr) return *installed;
  static VirtualMachine defaultMachine(MachineChosenByEnvironment());
  VirtualMachine* expected = nullptr;
  installedMachine.compare_exchange_strong(expected, &defaultMachine, std::memory_order_acq_rel);
  return *installedMachine.load(std::memory_order_acquire);
}

void SetProblemReporter(ProblemReporter reporter) { problemReporter.store(reporter); }

void ReportProblem(const std::string& problem) {
  const ProblemReporter reporter = problemReporter.load();
  if (reporter != nullptr) {
    reporter(problem);
  } else {
    std::fprintf(stderr, "emulated machine: %s\n", problem.c_str());
  }
}

ScopedMachine::ScopedMachine(MachineDescription description)
    : machine_(std::make_unique<VirtualMachine>(std::move(description))), previous_(&Machine()) {
  installedMachine.store(machine_.get(), std::memory_order_release);
}

ScopedMachine::~ScopedMachine() {
  installedMachine.store(previous_, std::memory_order_release);
  for (const std::string& rule : machine_->Faults().UnfiredRules()) {
    ReportProblem("fault rule never fired: " + rule);
  }
  ReportHStringsLeftBy(machine_.get());
}

HRESULT ConsultCall(std::string_view call, const void* object, const GUID* key, std::optional<std::uint64_t> value,
                    const GUID* guidValue) {
  if (emulationDepth > 0) return S_OK;
  return Machine().Consult(CallSite{call, object, key, value, guidValue});
}

bool InsideEmulation() { return emulationDepth > 0; }

InternalWork::InternalWork() { ++emulationDepth; }
InternalWork::~InternalWork() { --emulationDepth; }

SystemCallback::SystemCallback() : savedDepth_(emulationDepth) { emulationDepth = 0; }
SystemCallback::~SystemCallback() { emulationDepth = savedDepth_; }

}  // namespace QuenlorEmulation
