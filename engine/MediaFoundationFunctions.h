// The mfplat.dll functions the engine calls, found when an encoder starts
// instead of imported: Windows editions without the media features (N, KN)
// have no mfplat.dll, and a library that imported it would not load there at
// all, where it should fail Setup with a text that says why.
#pragma once

#include "platform/Platform.h"

namespace QuenlorNative {

struct MediaFoundationFunctions {
  // The types are those of the platform's own declarations, which are not
  // called (and so not imported) through these names.
  decltype(&::MFStartup) startup = nullptr;
  decltype(&::MFShutdown) shutdown = nullptr;
  decltype(&::MFCreateAttributes) createAttributes = nullptr;
  decltype(&::MFCreateMediaType) createMediaType = nullptr;
  decltype(&::MFCreateSample) createSample = nullptr;
  // mfidl.h of mingw-w64 does not declare it (Windows 8 put it in mfplat.dll).
  HRESULT(WINAPI* createTrackedSample)(IMFTrackedSample** sample) = nullptr;
  decltype(&::MFCreateMemoryBuffer) createMemoryBuffer = nullptr;
  decltype(&::MFCreateAlignedMemoryBuffer) createAlignedMemoryBuffer = nullptr;
  decltype(&::MFTEnumEx) enumerateTransforms = nullptr;

  bool IsComplete() const;
};

// The module's handle (the process's, or loaded), or null with the thread's
// last error saying why.
HMODULE FindOrLoadMediaFoundation();

// Every function of the table from `module`; a missing one stays null.
MediaFoundationFunctions ResolveMediaFoundationFunctions(HMODULE module);

}  // namespace QuenlorNative
