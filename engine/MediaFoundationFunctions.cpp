#include "engine/MediaFoundationFunctions.h"

namespace QuenlorNative {

bool MediaFoundationFunctions::IsComplete() const {
  return startup != nullptr && shutdown != nullptr && createAttributes != nullptr && createMediaType != nullptr &&
         createSample != nullptr && createTrackedSample != nullptr && createMemoryBuffer != nullptr &&
         createAlignedMemoryBuffer != nullptr && enumerateTransforms != nullptr;
}

HMODULE FindOrLoadMediaFoundation() { return FindOrLoadModule(L"mfplat.dll"); }

MediaFoundationFunctions ResolveMediaFoundationFunctions(HMODULE module) {
  MediaFoundationFunctions functions;
  functions.startup = ResolveExport<decltype(functions.startup)>(module, "MFStartup");
  functions.shutdown = ResolveExport<decltype(functions.shutdown)>(module, "MFShutdown");
  functions.createAttributes = ResolveExport<decltype(functions.createAttributes)>(module, "MFCreateAttributes");
  functions.createMediaType = ResolveExport<decltype(functions.createMediaType)>(module, "MFCreateMediaType");
  functions.createSample = ResolveExport<decltype(functions.createSample)>(module, "MFCreateSample");
  functions.createTrackedSample =
      ResolveExport<decltype(functions.createTrackedSample)>(module, "MFCreateTrackedSample");
  functions.createMemoryBuffer = ResolveExport<decltype(functions.createMemoryBuffer)>(module, "MFCreateMemoryBuffer");
  functions.createAlignedMemoryBuffer =
      ResolveExport<decltype(functions.createAlignedMemoryBuffer)>(module, "MFCreateAlignedMemoryBuffer");
  functions.enumerateTransforms = ResolveExport<decltype(functions.enumerateTransforms)>(module, "MFTEnumEx");
  return functions;
}

}  // namespace QuenlorNative
