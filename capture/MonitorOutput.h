// The output of an adapter that shows a given monitor: what encoder
// selection, Desktop Duplication and the colour lookup each need to find.
#pragma once

#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace QuenlorNative {

struct MonitorOutput {
  ComPtr<IDXGIOutput> output;
  DXGI_OUTPUT_DESC description{};
};

// Walks `adapter`'s outputs in order for the one that shows `monitor`: S_OK
// with it in `found`, DXGI_ERROR_NOT_FOUND when none does, else the failure
// of EnumOutputs or GetDesc. Given `unreadable`, the walk passes over an
// output whose description cannot be read (a later one may still show the
// monitor) and leaves the last such failure there, S_OK if none.
HRESULT FindMonitorOutput(IDXGIAdapter* adapter, HMONITOR monitor, MonitorOutput* found, HRESULT* unreadable = nullptr);

}  // namespace QuenlorNative
