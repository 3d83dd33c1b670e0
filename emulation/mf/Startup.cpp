#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/Functions.h"

HRESULT MFStartup(ULONG version, DWORD flags) {
  EMULATED_CALL("MFStartup", nullptr, nullptr, flags);
  if (version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  QuenlorEmulation::Machine().StartMediaFoundation();
  return S_OK;
}

HRESULT MFShutdown() {
  EMULATED_CALL("MFShutdown");
  QuenlorEmulation::Machine().ShutDownMediaFoundation();
  return S_OK;
}
