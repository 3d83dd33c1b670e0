// The one way system code reaches the platform: the Windows SDK on Windows,
// the emulated platform everywhere else. System code includes nothing else
// from either.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <codecapi.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi1_6.h>
#include <evr.h>  // IMFTrackedSample, where mingw-w64 declares it
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wmcodecdsp.h>

#include "platform/WindowsSdkGaps.h"
#else
#include "emulation/Api.h"
#endif

namespace QuenlorNative {

// A library the process already has is used as it is; only a missing one is
// loaded (and then stays loaded, as the function tables that point into it do).
inline HMODULE FindOrLoadModule(const wchar_t* name) {
  HMODULE module = GetModuleHandleW(name);
  if (module == nullptr) module = LoadLibraryW(name);
  return module;
}

// Looks an export up by name and gives it its real type. Going through a
// plain function pointer keeps the cast free of -Wcast-function-type.
template <class Function>
Function ResolveExport(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace QuenlorNative
