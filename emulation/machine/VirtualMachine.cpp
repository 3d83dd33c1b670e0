#include "emulation/machine/VirtualMachine.h"

#include "emulation/machine/EmulatedCall.h"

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
