#pragma once

#include "emulation/com/Types.h"

namespace QuenlorEmulation {

// The emulated system's message for a code, ending ".\r\n" as system
// messages do, or null when the code has none.
const wchar_t* FindSystemMessage(HRESULT code);

}  // namespace QuenlorEmulation
