// The result type and codes of the platform, without the rest of it: what
// the pure code (bitstream, CPU conversion) reports its outcome with. On
// Windows this is winerror.h and the HRESULT type alone, instead of
// windows.h, d3d11.h and mfapi.h in every file that includes a pure header.
#pragma once

#if defined(_WIN32)
// The SDK's own guard: whichever of winnt.h and this header comes first
// declares the type, the other leaves it.
#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef long HRESULT;
#endif
#include <winerror.h>
#else
#include "emulation/com/Results.h"
#endif
