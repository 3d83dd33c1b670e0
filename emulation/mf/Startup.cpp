#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/Functions.h"

HRESULT MFStartup(ULONG version, DWORD flags) {
  EMULATED_CALL("MFStartup", nullptr, nullptr, flags);
  if (version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  ++QuenlorEmulation::Machine().MediaFoundationStarts();
  return S_OK;
}

HRESULT MFShutdown() {
  EMULATED_CALL("MFShutdown");
  std::int32_t& starts = QuenlorEmulation::Machine().MediaFoundationStarts();
  if (starts > 0) --starts;
  return S_OK;
}
