#include "emulation/d3d11/Texture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "emulation/d3d11/Device.h"

namespace QuenlorEmulation {
namespace {

std::atomic<std::size_t> liveTextures{0};

constexpr UINT kKnownBindFlags = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                                 D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_STREAM_OUTPUT | D3D11_BIND_RENDER_TARGET |
                                 D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_DECODER |
                                 D3D11_BIND_VIDEO_ENCODER;
// Buffer-only bindings, and depth (none of our formats is a depth format).
constexpr UINT kNeverOnTheseTextures = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                                       D3D11_BIND_STREAM_OUTPUT | D3D11_BIND_DEPTH_STENCIL;
constexpr UINT kKnownMiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS | D3D11_RESOURCE_MISC_SHARED |
                                 D3D11_RESOURCE_MISC_TEXTURECUBE | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX |
                                 D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
constexpr UINT kCpuAccess = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;

UINT FullMipChain(UINT width, UINT height) {
  UINT levels = 1;
  for (UINT size = std::max(width, height); size > 1; size /= 2) ++levels;
  return levels;
}

bool Known(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_R16G16B16A16_FLOAT || format == DXGI_FORMAT_NV12;
}

bool UsageRulesHold(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initialData) {
  switch (desc.Usage) {
    case D3D11_USAGE_DEFAULT:
      return desc.CPUAccessFlags == 0;
    case D3D11_USAGE_IMMUTABLE:
      return desc.CPUAccessFlags == 0 && initialData != nullptr &&
             (desc.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS)) == 0 &&
             (desc.MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS) == 0;
    case D3D11_USAGE_DYNAMIC:
      // Written by the CPU once per use, read by the GPU as a shader input only.
      return desc.CPUAccessFlags == D3D11_CPU_ACCESS_WRITE && desc.MipLevels == 1 && desc.ArraySize == 1 &&
             (desc.BindFlags & ~static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE)) == 0 && desc.MiscFlags == 0;
    case D3D11_USAGE_STAGING:
      return desc.BindFlags == 0 && (desc.CPUAccessFlags & kCpuAccess) != 0 && desc.MiscFlags == 0;
  }
  return false;
}

constexpr std::size_t kPageBytes = 4096;

std::uint32_t PitchFor(std::uint32_t rowBytes) {
  // Always wider than the row, and 256-byte aligned as drivers like it.
  return (rowBytes + 64 + 255) / 256 * 256;
}

}  // namespace

std::uint32_t FormatPixelBytes(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return 4;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return 8;
    case DXGI_FORMAT_NV12:
      return 1;
    default:
      return 0;
  }
}

HRESULT ValidateTextureDescription(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                   bool videoEncoderTextures, D3D11_TEXTURE2D_DESC* resolved) {
  D3D11_TEXTURE2D_DESC checked = desc;
  if (!Known(desc.Format)) return E_INVALIDARG;
  if (desc.Width == 0 || desc.Height == 0 || desc.Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      desc.Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION) {
    return E_INVALIDARG;
  }
  if (desc.ArraySize == 0 || desc.ArraySize > D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION) return E_INVALIDARG;
  const UINT fullChain = FullMipChain(desc.Width, desc.Height);
  if (checked.MipLevels == 0) checked.MipLevels = fullChain;
  if (checked.MipLevels > fullChain) return E_INVALIDARG;
  if ((desc.BindFlags & ~kKnownBindFlags) != 0 || (desc.BindFlags & kNeverOnTheseTextures) != 0) return E_INVALIDARG;
  if ((desc.CPUAccessFlags & ~kCpuAccess) != 0) return E_INVALIDARG;
  if ((desc.MiscFlags & ~kKnownMiscFlags) != 0) return E_INVALIDARG;
  if (!UsageRulesHold(checked, initialData)) return E_INVALIDARG;

  const bool videoBindings = (desc.BindFlags & (D3D11_BIND_DECODER | D3D11_BIND_VIDEO_ENCODER)) != 0;
  if (desc.Format == DXGI_FORMAT_NV12) {
    // Chroma is subsampled by two in both directions.
    if (desc.Width % 2 != 0 || desc.Height % 2 != 0) return E_INVALIDARG;
    if (checked.MipLevels != 1 || desc.SampleDesc.Count != 1) return E_INVALIDARG;
    if ((desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) != 0) return E_INVALIDARG;
    if ((desc.BindFlags & D3D11_BIND_VIDEO_ENCODER) != 0 && !videoEncoderTextures) return E_INVALIDARG;
  } else if (videoBindings) {
    return E_INVALIDARG;
  }

  if (desc.SampleDesc.Count == 0) return E_INVALIDARG;
  if (desc.SampleDesc.Count > 1) {
    const UINT count = desc.SampleDesc.Count;
    if (count != 2 && count != 4 && count != 8) return E_INVALIDARG;
    // One quality level per count, no CPU access, no mips, no initial data.
    if (desc.SampleDesc.Quality != 0 || checked.MipLevels != 1 || desc.Usage != D3D11_USAGE_DEFAULT ||
        initialData != nullptr || (desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) != 0 ||
        (desc.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL)) == 0) {
      return E_INVALIDARG;
    }
  } else if (desc.SampleDesc.Quality != 0) {
    return E_INVALIDARG;
  }

  const UINT misc = desc.MiscFlags;
  if ((misc & D3D11_RESOURCE_MISC_GENERATE_MIPS) != 0 &&
      ((desc.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)) !=
           (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE) ||
       checked.MipLevels == 1)) {
    return E_INVALIDARG;
  }
  if ((misc & D3D11_RESOURCE_MISC_SHARED) != 0 && (misc & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) != 0) {
    return E_INVALIDARG;
  }
  if ((misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0 &&
      (desc.ArraySize % 6 != 0 || desc.Width != desc.Height || desc.Format == DXGI_FORMAT_NV12)) {
    return E_INVALIDARG;
  }
  // A surface GDI can draw into: BGRA, a render target, one level, one sample.
  if ((misc & D3D11_RESOURCE_MISC_GDI_COMPATIBLE) != 0 &&
      (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM || (desc.BindFlags & D3D11_BIND_RENDER_TARGET) == 0 ||
       checked.MipLevels != 1 || desc.SampleDesc.Count != 1 || desc.Usage != D3D11_USAGE_DEFAULT)) {
    return E_INVALIDARG;
  }

  if (initialData != nullptr) {
    const UINT count = checked.MipLevels * desc.ArraySize;
    for (UINT index = 0; index < count; ++index) {
      if (initialData[index].pSysMem == nullptr) return E_INVALIDARG;
    }
  }
  if (resolved != nullptr) *resolved = checked;
  return S_OK;
}

Texture2D::Texture2D(Device* device, const D3D11_TEXTURE2D_DESC& desc)
    : deviceReference_(static_cast<ID3D11Device*>(device)), device_(device), desc_(desc) {
  ++liveTextures;
}

Texture2D::~Texture2D() { --liveTextures; }

bool Texture2D::LivesOnAfterLastRelease() {
  QuenlorNative::ComPtr<ID3D11Device> device;
  // Released after this texture is no longer touched (DeviceChild does the same).
  return hold_.KeepAfterLastRelease([&] { device = std::move(deviceReference_); });
}

HRESULT Texture2D::Allocate(const D3D11_SUBRESOURCE_DATA* initialData) {
  const std::uint32_t pixelBytes = FormatPixelBytes(desc_.Format);
  const bool nv12 = desc_.Format == DXGI_FORMAT_NV12;
  try {
    subresources_.resize(static_cast<std::size_t>(desc_.MipLevels) * desc_.ArraySize);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (UINT slice = 0; slice < desc_.ArraySize; ++slice) {
    for (UINT level = 0; level < desc_.MipLevels; ++level) {
      Subresource& sub = subresources_[slice * desc_.MipLevels + level];
      sub.width = std::max(1u, desc_.Width >> level);
      sub.height = std::max(1u, desc_.Height >> level);
      sub.rowPitch = PitchFor(sub.width * pixelBytes);
      sub.rows = nv12 ? sub.height + sub.height / 2 : sub.height;
      // Room for whole blocks of four rows, as the CPU driver lays out a
      // render target, up to a whole page.
      const std::size_t blockRows = (static_cast<std::size_t>(sub.rows) + 3) / 4 * 4;
      sub.capacity = (blockRows * sub.rowPitch + kPageBytes - 1) / kPageBytes * kPageBytes;
      if (!sub.pages.Allocate(sub.capacity)) return E_OUTOFMEMORY;
      // New video memory holds whatever was there before: never zeros to rely on.
      std::memset(sub.pages.Overwrite(), 0xCD, sub.capacity);
      if (initialData == nullptr) continue;
      const D3D11_SUBRESOURCE_DATA& source = initialData[slice * desc_.MipLevels + level];
      const std::uint32_t rowBytes = sub.width * pixelBytes;
      for (std::uint32_t row = 0; row < sub.rows; ++row) {
        std::memcpy(sub.Row(row),
                    static_cast<const BYTE*>(source.pSysMem) + static_cast<std::size_t>(row) * source.SysMemPitch,
                    rowBytes);
      }
    }
  }
  return S_OK;
}

void Texture2D::GetDevice(ID3D11Device** device) {
  if (device == nullptr) return;
  *device = static_cast<ID3D11Device*>(device_);
  (*device)->AddRef();
}

void Texture2D::GetType(D3D11_RESOURCE_DIMENSION* dimension) {
  if (dimension != nullptr) *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
}

void Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
  if (desc != nullptr) *desc = desc_;
}

Texture2D* Texture2D::From(IUnknown* resource) {
  return resource == nullptr ? nullptr : dynamic_cast<Texture2D*>(resource);
}

void* Texture2D::FindInterface(REFIID iid) {
  if (iid == IID_ID3D11Texture2D || iid == IID_ID3D11Resource || iid == IID_ID3D11DeviceChild) {
    return static_cast<ID3D11Texture2D*>(this);
  }
  if (iid == IID_IDXGISurface1 || iid == IID_IDXGISurface) return static_cast<IDXGISurface1*>(this);
  if (iid == IID_IDXGIResource) return static_cast<IDXGIResource*>(this);
  if (iid == IID_IDXGIDeviceSubObject || iid == IID_IDXGIObject) return static_cast<IDXGISurface1*>(this);
  return nullptr;
}

std::size_t LiveTextureCount() { return liveTextures.load(); }

}  // namespace QuenlorEmulation
