#include "emulation/dxgi/Duplication.h"

namespace QuenlorEmulation {

HRESULT CreateOutputDuplication(std::size_t, std::size_t, IUnknown*, const DXGI_FORMAT*, UINT,
                                IDXGIOutputDuplication** duplication) {
  if (duplication != nullptr) *duplication = nullptr;
  return E_NOTIMPL;
}

}  // namespace QuenlorEmulation
