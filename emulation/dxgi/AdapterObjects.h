// Adapter objects for the rest of the emulation: a Direct3D 11 device is
// created on one and hands one back from IDXGIDevice::GetAdapter.
#pragma once

#include <cstddef>
#include <optional>

#include "emulation/dxgi/Dxgi.h"

namespace QuenlorEmulation {

// A new adapter object for the machine's adapter `index` (one reference).
HRESULT CreateAdapterObject(std::size_t index, IDXGIAdapter1** adapter);
// The machine's index of an adapter object made by this emulation, or none.
std::optional<std::size_t> AdapterIndexOf(IDXGIAdapter* adapter);

}  // namespace QuenlorEmulation
