#include "capture/MonitorColorInfo.h"

#include <cmath>
#include <vector>

#include "capture/MonitorOutput.h"
#include "platform/ComPtr.h"
#include "platform/InterfaceIds.h"

namespace QuenlorNative {
namespace {

// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): no output shows the monitor.
constexpr HRESULT kMonitorNotFound = static_cast<HRESULT>(0x80070490u);
constexpr UINT32 kQueryAttempts = 3;

bool SameName(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == L'\0') return true;
  }
}

// The SDR white level of the output named `gdiDeviceName`, in multiples of
// 80 nits; 1.0 whenever the display configuration cannot tell.
float QuerySdrWhiteLevel(const WCHAR* gdiDeviceName) {
  for (UINT32 attempt = 0; attempt < kQueryAttempts; ++attempt) {
    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) != ERROR_SUCCESS) return 1.0f;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount);
    const LONG queried =
        QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr);
    // The configuration changed between sizing and querying: size again.
    if (queried == static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER)) continue;
    if (queried != ERROR_SUCCESS) return 1.0f;

    for (UINT32 index = 0; index < pathCount && index < paths.size(); ++index) {
      const DISPLAYCONFIG_PATH_INFO& path = paths[index];
      DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
      source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
      source.header.size = sizeof(source);
      source.header.adapterId = path.sourceInfo.adapterId;
      source.header.id = path.sourceInfo.id;
      if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
      if (!SameName(source.viewGdiDeviceName, gdiDeviceName)) continue;

      DISPLAYCONFIG_SDR_WHITE_LEVEL white{};
      white.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
      white.header.size = sizeof(white);
      white.header.adapterId = path.targetInfo.adapterId;
      white.header.id = path.targetInfo.id;
      if (DisplayConfigGetDeviceInfo(&white.header) != ERROR_SUCCESS || white.SDRWhiteLevel == 0) continue;
      // The platform reports multiples of 80 nits times 1000.
      return static_cast<float>(white.SDRWhiteLevel) / 1000.0f;
    }
    return 1.0f;
  }
  return 1.0f;
}

// The first output, over all adapters in order, that shows `monitor`.
HRESULT FindOutput(HMONITOR monitor, MonitorOutput* found) {
  ComPtr<IDXGIFactory1> factory;
  HRESULT hr = CreateDXGIFactory1(QUENLOR_IID_PPV_ARGS(factory));
  if (FAILED(hr)) return hr;
  for (UINT adapterIndex = 0;; ++adapterIndex) {
    ComPtr<IDXGIAdapter1> adapter;
    hr = factory->EnumAdapters1(adapterIndex, adapter.GetAddressOf());
    if (hr == DXGI_ERROR_NOT_FOUND) return kMonitorNotFound;
    if (FAILED(hr)) return hr;
    hr = FindMonitorOutput(adapter.Get(), monitor, found);
    if (hr != DXGI_ERROR_NOT_FOUND) return hr;
  }
}

}  // namespace

HRESULT GetMonitorColorInfo(HMONITOR monitor, MonitorColorInfo* info) {
  if (info == nullptr) return E_POINTER;
  MonitorOutput shown;
  HRESULT hr = FindOutput(monitor, &shown);
  if (FAILED(hr)) return hr;

  *info = MonitorColorInfo{};
  ComPtr<IDXGIOutput6> output6;
  hr = shown.output.As(&output6);
  // An older system: no colour description, so the output counts as SDR.
  if (hr == E_NOINTERFACE) return S_OK;
  if (FAILED(hr)) return hr;
  DXGI_OUTPUT_DESC1 desc1{};
  hr = output6->GetDesc1(&desc1);
  if (FAILED(hr)) return hr;

  info->isHdr = desc1.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
  // An SDR output keeps the defaults whatever luminance it reports.
  if (!info->isHdr) return S_OK;
  info->sdrWhiteLevel = QuerySdrWhiteLevel(shown.description.DeviceName);
  const float peak = desc1.MaxLuminance;
  if (std::isfinite(peak) && peak > 0.0f)
    info->peakLuminance = peak > 10000.0f ? 10000.0f : (peak > 80.0f ? peak : 80.0f);
  return S_OK;
}

}  // namespace QuenlorNative
