// Emulated 2D textures: pixels in system memory, laid out per subresource
// with a row pitch wider than the row, so code that ignores RowPitch shows
// wrong pictures. NV12 keeps its interleaved chroma plane right after the
// luma rows of the same allocation, at the same pitch, as on Windows. Each
// subresource starts on a page of its own and has room up to a whole page
// and a whole block of rows past its last row, so that the shader runtime
// can draw into it where it is.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "emulation/com/ComObject.h"
#include "emulation/d3d11/BindingHold.h"
#include "emulation/d3d11/D3D11.h"
#include "emulation/d3d11/TexturePages.h"
#include "emulation/dxgi/DxgiOutputs.h"
#include "platform/ComPtr.h"

namespace QuenlorEmulation {

class Device;

// The rules the Direct3D 11 runtime applies to a texture description, for
// the device's adapter. S_OK with `resolved` (MipLevels 0 made explicit), or
// E_INVALIDARG.
HRESULT ValidateTextureDescription(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                   bool videoEncoderTextures, D3D11_TEXTURE2D_DESC* resolved);

// Bytes per pixel of a plane of `format` (NV12: of its luma plane).
std::uint32_t FormatPixelBytes(DXGI_FORMAT format);

struct Subresource {
  TexturePages pages;
  std::size_t capacity = 0;    // bytes of `pages`, whole pages: at least Size()
  std::uint32_t width = 0;     // in pixels
  std::uint32_t height = 0;    // in pixels (NV12: luma rows)
  std::uint32_t rowPitch = 0;  // bytes from one row to the next
  std::uint32_t rows = 0;      // rows in memory (NV12: luma and chroma rows)
  bool mapped = false;

  std::size_t Size() const { return static_cast<std::size_t>(rowPitch) * rows; }
  const BYTE* Bytes() const { return pages.Read(); }
  // For writing: pages shared with another subresource are copied first.
  BYTE* WritableBytes() { return pages.Write(); }
  BYTE* Row(std::uint32_t row) { return WritableBytes() + static_cast<std::size_t>(rowPitch) * row; }
  const BYTE* Row(std::uint32_t row) const { return Bytes() + static_cast<std::size_t>(rowPitch) * row; }
};

// Also a DXGI surface and resource, as every Direct3D 11 texture is; GDI
// device contexts (emulation/gdi/SurfaceDc.cpp) only for GDI-compatible ones.
class Texture2D final : public ComObject<ID3D11Texture2D, IDXGISurface1, IDXGIResource> {
 public:
  // `desc` has passed ValidateTextureDescription. Allocate before use.
  Texture2D(Device* device, const D3D11_TEXTURE2D_DESC& desc);
  ~Texture2D() override;

  // Allocates every subresource and copies the initial data; E_OUTOFMEMORY.
  HRESULT Allocate(const D3D11_SUBRESOURCE_DATA* initialData);

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;
  // IDXGIObject, IDXGISurface1 (emulation/gdi/SurfaceDc.cpp)
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override;
  HRESULT STDMETHODCALLTYPE GetDC(BOOL discard, HDC* dc) override;
  HRESULT STDMETHODCALLTYPE ReleaseDC(RECT* dirtyRect) override;

  // For the rest of the emulation; the caller holds the device's context
  // lock when the device is used from more than one thread.
  const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
  Device& Owner() const { return *device_; }
  std::uint32_t SubresourceCount() const { return static_cast<std::uint32_t>(subresources_.size()); }
  Subresource& At(std::uint32_t index) { return subresources_[index]; }
  const Subresource& At(std::uint32_t index) const { return subresources_[index]; }

  // The emulation's texture behind an interface pointer, or null for one
  // that this emulation did not make.
  static Texture2D* From(IUnknown* resource);

  // A view bound to the pipeline that only its binding holds keeps its
  // texture this way (BindingHold.h).
  void Pin() { hold_.Pin(); }
  void Unpin() {
    if (hold_.Unpin()) delete this;
  }

 protected:
  void* FindInterface(REFIID iid) override;
  bool LivesOnAfterLastRelease() override;

 private:
  QuenlorNative::ComPtr<ID3D11Device> deviceReference_;  // a texture keeps its device alive
  Device* device_;
  D3D11_TEXTURE2D_DESC desc_;
  std::vector<Subresource> subresources_;
  std::atomic<bool> dcOut_{false};
  BindingHold hold_;
};

// Textures alive in this process, so tests can show that everything made
// was released again.
std::size_t LiveTextureCount();

}  // namespace QuenlorEmulation
