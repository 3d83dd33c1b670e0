// What the emulated Windows Graphics Capture classes know of one another:
// the factories that RoGetActivationFactory hands out, and the objects
// behind the interface pointers the system passes between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulation/d3d11/D3D11.h"
#include "platform/ComPtr.h"
#include "platform/WinRtCapture.h"

namespace QuenlorEmulation {

HRESULT CreateSessionFactory(REFIID iid, void** factory);
HRESULT CreateItemFactory(REFIID iid, void** factory);
HRESULT CreateFramePoolFactory(REFIID iid, void** factory);

// The Direct3D 11 device behind a device of CreateDirect3D11DeviceFromDXGIDevice;
// E_INVALIDARG for any other object, RO_E_CLOSED once it is closed.
HRESULT DeviceBehind(QuenlorNative::WinRt::IDirect3DDevice* device, QuenlorNative::ComPtr<ID3D11Device>* d3d11);

// The monitor an item captures: its place in MonitorStates and the count of
// item closes it was made under (a later close ends it).
struct CapturedMonitor {
  std::size_t index = 0;
  std::uint64_t closesAtCreation = 0;
};
// S_OK for an item of CreateForMonitor that is still open; E_INVALIDARG for
// any other object, RO_E_CLOSED for a closed item.
HRESULT MonitorOfItem(QuenlorNative::WinRt::IGraphicsCaptureItem* item, CapturedMonitor* monitor);
// Whether the system closed the monitor's items since `monitor` was made.
bool ItemClosedBySystem(const CapturedMonitor& monitor);

}  // namespace QuenlorEmulation
