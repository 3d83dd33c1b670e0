// Desktop Duplication sessions of the machine's outputs, for the output objects.
#pragma once

#include <cstddef>

#include "emulation/dxgi/DxgiOutputs.h"

namespace QuenlorEmulation {

// A duplication of output `output` of adapter `adapter` on `device`.
// `formats` is the list given to DuplicateOutput1, or null for
// DuplicateOutput (which always delivers B8G8R8A8).
HRESULT CreateOutputDuplication(std::size_t adapter, std::size_t output, IUnknown* device, const DXGI_FORMAT* formats,
                                UINT formatCount, IDXGIOutputDuplication** duplication);

}  // namespace QuenlorEmulation
