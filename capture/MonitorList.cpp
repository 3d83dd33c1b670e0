#include "capture/MonitorList.h"

#include "capture/MonitorColorInfo.h"
#include "platform/ComPtr.h"
#include "platform/InterfaceIds.h"

namespace QuenlorNative {

HRESULT ListMonitors(std::vector<ListedMonitor>& monitors) {
  monitors.clear();
  const auto fail = [&](HRESULT result) {
    monitors.clear();
    return result;
  };
  ComPtr<IDXGIFactory1> factory;
  HRESULT hr = CreateDXGIFactory1(QUENLOR_IID_PPV_ARGS(factory));
  if (FAILED(hr)) return fail(hr);
  for (UINT adapterIndex = 0;; ++adapterIndex) {
    ComPtr<IDXGIAdapter1> adapter;
    hr = factory->EnumAdapters1(adapterIndex, adapter.GetAddressOf());
    if (hr == DXGI_ERROR_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return fail(hr);
    DXGI_ADAPTER_DESC1 adapterDesc{};
    hr = adapter->GetDesc1(&adapterDesc);
    if (FAILED(hr)) return fail(hr);
    for (UINT outputIndex = 0;; ++outputIndex) {
      ComPtr<IDXGIOutput> output;
      hr = adapter->EnumOutputs(outputIndex, output.GetAddressOf());
      if (hr == DXGI_ERROR_NOT_FOUND) break;
      if (FAILED(hr)) return fail(hr);
      DXGI_OUTPUT_DESC outputDesc{};
      hr = output->GetDesc(&outputDesc);
      if (FAILED(hr)) return fail(hr);
      ListedMonitor monitor;
      monitor.handle = outputDesc.Monitor;
      monitor.deviceName = outputDesc.DeviceName;
      monitor.desktopCoordinates = outputDesc.DesktopCoordinates;
      monitor.adapter = adapterDesc.Description;
      monitor.adapterLuid = adapterDesc.AdapterLuid;
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      if (!GetMonitorInfoW(outputDesc.Monitor, &info)) return fail(E_FAIL);
      monitor.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
      MonitorColorInfo color;
      hr = GetMonitorColorInfo(outputDesc.Monitor, &color);
      if (FAILED(hr)) return fail(hr);
      monitor.hdr = color.isHdr;
      monitors.push_back(std::move(monitor));
    }
  }
}

bool MonitorExists(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  return monitor != nullptr && GetMonitorInfoW(monitor, &info) != FALSE;
}

}  // namespace QuenlorNative
