#include "capture/MonitorOutput.h"

namespace QuenlorNative {

HRESULT FindMonitorOutput(IDXGIAdapter* adapter, HMONITOR monitor, MonitorOutput* found, HRESULT* unreadable) {
  if (unreadable != nullptr) *unreadable = S_OK;
  for (UINT index = 0;; ++index) {
    ComPtr<IDXGIOutput> output;
    HRESULT hr = adapter->EnumOutputs(index, output.GetAddressOf());
    if (FAILED(hr)) return hr;  // DXGI_ERROR_NOT_FOUND past the last output
    DXGI_OUTPUT_DESC description{};
    hr = output->GetDesc(&description);
    if (FAILED(hr)) {
      if (unreadable == nullptr) return hr;
      *unreadable = hr;
      continue;
    }
    if (description.Monitor != monitor) continue;
    found->output = output;
    found->description = description;
    return S_OK;
  }
}

}  // namespace QuenlorNative
