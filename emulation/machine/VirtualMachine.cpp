#include "emulation/machine/VirtualMachine.h"

#include "emulation/machine/EmulatedCall.h"
#include "emulation/mf/encoders/H264EncoderTransform.h"

namespace QuenlorEmulation {
namespace {

VirtualMachine*& InstalledMachine() {
  static VirtualMachine* installed = nullptr;
  return installed;
}

}  // namespace

VirtualMachine::VirtualMachine(MachineDescription description) : description_(std::move(description)) {
  for (const ModuleDescription& module : description_.modules) {
    LoadedModule& loaded = modules_.emplace_back();
    loaded.description = module;
    loaded.resident = module.loadedAtStart;
  }
  for (const EncoderDescription& encoder : description_.encoders) {
    if (!encoder.createdByClsid) continue;
    RegisterClass(encoder.clsid, [encoder](REFIID iid, void** object) {
      return CreateH264EncoderTransform(encoder, iid, object);
    });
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

HRESULT VirtualMachine::Consult(const CallSite& site) {
  std::lock_guard<std::mutex> lock(consultMutex_);
  const HRESULT result = faults_.Empty() ? S_OK : faults_.Consult(site);
  if (trace_.Recording()) trace_.Record(site, result);
  return result;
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

VirtualMachine& Machine() {
  VirtualMachine*& installed = InstalledMachine();
  if (installed == nullptr) {
    static VirtualMachine defaultMachine(MachineDescription::Default());
    installed = &defaultMachine;
  }
  return *installed;
}

ScopedMachine::ScopedMachine(MachineDescription description)
    : machine_(std::make_unique<VirtualMachine>(std::move(description))), previous_(&Machine()) {
  InstalledMachine() = machine_.get();
}

ScopedMachine::~ScopedMachine() { InstalledMachine() = previous_; }

HRESULT ConsultCall(std::string_view call, const void* object, const GUID* key, std::optional<std::uint64_t> value) {
  return Machine().Consult(CallSite{call, object, key, value});
}

}  // namespace QuenlorEmulation
