// IDXGISurface1::GetDC and ReleaseDC on emulated textures. As on Windows, only
// a GDI-compatible B8G8R8A8 texture gives a device context, one at a time,
// and the image stays underneath unless the caller discards it.
#include "emulation/gdi/SurfaceDc.h"

#include <cstring>
#include <map>
#include <mutex>

#include "emulation/d3d11/Device.h"

namespace QuenlorEmulation {
namespace {

std::mutex dcMutex;
std::map<HDC, Texture2D*>& OpenDcs() {
  static std::map<HDC, Texture2D*> dcs;
  return dcs;
}

HDC DcOf(Texture2D* texture) { return reinterpret_cast<HDC>(static_cast<IDXGISurface1*>(texture)); }

}  // namespace

Texture2D* SurfaceOfDc(HDC dc) {
  std::lock_guard<std::mutex> lock(dcMutex);
  const auto found = OpenDcs().find(dc);
  return found == OpenDcs().end() ? nullptr : found->second;
}

HRESULT STDMETHODCALLTYPE Texture2D::GetParent(REFIID iid, void** parent) {
  EMULATED_CALL("IDXGIObject::GetParent", static_cast<IDXGISurface1*>(this), &iid);
  if (parent == nullptr) return E_INVALIDARG;
  *parent = nullptr;
  return deviceReference_->QueryInterface(iid, parent);
}

HRESULT STDMETHODCALLTYPE Texture2D::GetDC(BOOL discard, HDC* dc) {
  EMULATED_CALL("IDXGISurface1::GetDC", static_cast<IDXGISurface1*>(this), nullptr, discard);
  if (dc == nullptr) return DXGI_ERROR_INVALID_CALL;
  *dc = nullptr;
  if ((desc_.MiscFlags & D3D11_RESOURCE_MISC_GDI_COMPATIBLE) == 0 || desc_.Format != DXGI_FORMAT_B8G8R8A8_UNORM) {
    return DXGI_ERROR_INVALID_CALL;
  }
  if (dcOut_.exchange(true)) return DXGI_ERROR_INVALID_CALL;
  if (discard) {
    const auto lock = device_->LockContext();
    std::memset(subresources_[0].pages.Overwrite(), 0, subresources_[0].Size());
  }
  std::lock_guard<std::mutex> lock(dcMutex);
  OpenDcs()[DcOf(this)] = this;
  *dc = DcOf(this);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Texture2D::ReleaseDC(RECT* /*dirtyRect*/) {
  EMULATED_CALL("IDXGISurface1::ReleaseDC", static_cast<IDXGISurface1*>(this));
  if (!dcOut_.exchange(false)) return DXGI_ERROR_INVALID_CALL;
  std::lock_guard<std::mutex> lock(dcMutex);
  OpenDcs().erase(DcOf(this));
  return S_OK;
}

}  // namespace QuenlorEmulation
