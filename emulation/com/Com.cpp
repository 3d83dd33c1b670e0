#include "emulation/com/Com.h"

#include "emulation/com/Apartment.h"
#include "emulation/com/Heaps.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

struct Apartment {
  std::uint32_t initializations = 0;
  bool multithreaded = false;
};

thread_local Apartment currentApartment;

}  // namespace

namespace QuenlorEmulation {

HRESULT EnterApartment(bool multithreaded) {
  if (currentApartment.initializations == 0) {
    currentApartment.multithreaded = multithreaded;
    currentApartment.initializations = 1;
    return S_OK;
  }
  if (currentApartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
  ++currentApartment.initializations;
  return S_FALSE;
}

void LeaveApartment() {
  if (currentApartment.initializations > 0) --currentApartment.initializations;
}

bool InApartment() { return currentApartment.initializations > 0; }

bool InSingleThreadedApartment() { return InApartment() && !currentApartment.multithreaded; }

}  // namespace QuenlorEmulation

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
  EMULATED_CALL("CoInitializeEx", nullptr, nullptr, coInit);
  if (reserved != nullptr) return E_INVALIDARG;
  return QuenlorEmulation::EnterApartment((coInit & COINIT_APARTMENTTHREADED) == 0);
}

void CoUninitialize() {
  const QuenlorEmulation::EmulatedCallScope call("CoUninitialize");
  QuenlorEmulation::LeaveApartment();
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
  EMULATED_CALL("CoCreateInstance", nullptr, &clsid, context);
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!QuenlorEmulation::InApartment()) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  const QuenlorEmulation::ClassFactory* factory = QuenlorEmulation::Machine().FindClass(clsid);
  if (factory == nullptr || (context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  return QuenlorEmulation::NoThrow([&] { return (*factory)(iid, object); });
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
  const QuenlorEmulation::EmulatedCallScope call("CoTaskMemAlloc", nullptr, nullptr, size);
  if (FAILED(call.Fault())) return nullptr;
  return QuenlorEmulation::HeapAllocate(QuenlorEmulation::Heap::Task, size);
}

void CoTaskMemFree(LPVOID memory) { QuenlorEmulation::HeapFree(QuenlorEmulation::Heap::Task, memory, "CoTaskMemFree"); }
