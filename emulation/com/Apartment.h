// The calling thread's apartment, shared by COM (CoInitializeEx) and the
// Windows Runtime (RoInitialize), which on Windows are one and the same.
#pragma once

#include "emulation/com/Results.h"

namespace QuenlorEmulation {

// S_OK on the thread's first entry, S_FALSE when it is already in the same
// kind of apartment, RPC_E_CHANGED_MODE when it is in the other kind.
HRESULT EnterApartment(bool multithreaded);
void LeaveApartment();
bool InApartment();
bool InSingleThreadedApartment();

}  // namespace QuenlorEmulation
