#include "emulation/d3d11/Context.h"

#include <algorithm>
#include <cstring>

#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/shaders/PictureCopy.h"

namespace QuenlorEmulation {
namespace {

bool CanMap(const D3D11_TEXTURE2D_DESC& desc, D3D11_MAP mapType) {
  const bool read = (desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) != 0;
  const bool write = (desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) != 0;
  switch (desc.Usage) {
    case D3D11_USAGE_DYNAMIC:
      return mapType == D3D11_MAP_WRITE_DISCARD || mapType == D3D11_MAP_WRITE_NO_OVERWRITE;
    case D3D11_USAGE_STAGING:
      return (mapType == D3D11_MAP_READ && read) || (mapType == D3D11_MAP_WRITE && write) ||
             (mapType == D3D11_MAP_READ_WRITE && read && write);
    default:
      return false;
  }
}

bool SameLayout(const D3D11_TEXTURE2D_DESC& a, const D3D11_TEXTURE2D_DESC& b) {
  return a.Width == b.Width && a.Height == b.Height && a.MipLevels == b.MipLevels && a.ArraySize == b.ArraySize &&
         a.Format == b.Format && a.SampleDesc.Count == b.SampleDesc.Count;
}

bool AnyMapped(const Texture2D& texture) {
  for (std::uint32_t index = 0; index < texture.SubresourceCount(); ++index) {
    if (texture.At(index).mapped) return true;
  }
  return false;
}

// Copies the box [left, right) x [top, bottom) of `source` to (x, y) of
// `destination`; NV12 boxes are in luma pixels and bring their chroma along.
void CopyBox(const Subresource& source, Subresource& destination, DXGI_FORMAT format, UINT left, UINT top, UINT right,
             UINT bottom, UINT x, UINT y) {
  const std::uint32_t pixelBytes = FormatPixelBytes(format);
  const std::size_t rowBytes = static_cast<std::size_t>(right - left) * pixelBytes;
  if (&source != &destination) {
    CopyPictureRows(destination.Row(y) + static_cast<std::size_t>(x) * pixelBytes, destination.rowPitch,
                    source.Row(top) + static_cast<std::size_t>(left) * pixelBytes, source.rowPitch, rowBytes,
                    bottom - top);
  } else {
    // A region of a subresource onto itself may overlap.
    for (UINT row = top; row < bottom; ++row) {
      std::memmove(destination.Row(y + row - top) + static_cast<std::size_t>(x) * pixelBytes,
                   source.Row(row) + static_cast<std::size_t>(left) * pixelBytes, rowBytes);
    }
  }
  if (format != DXGI_FORMAT_NV12) return;
  for (UINT row = top / 2; row < bottom / 2; ++row) {
    std::memmove(destination.Row(destination.height + y / 2 + row - top / 2) + x,
                 source.Row(source.height + row) + left, right - left);
  }
}

}  // namespace

HRESULT ImmediateContext::QueryInterface(REFIID iid, void** object) {
  EMULATED_CALL("IUnknown::QueryInterface", static_cast<ID3D11DeviceContext*>(this), &iid);
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_ID3D11DeviceContext || iid == IID_ID3D11DeviceChild) {
    *object = static_cast<ID3D11DeviceContext*>(this);
  } else if (iid == IID_ID3D11VideoContext && device_.Adapter().videoProcessor.available) {
    *object = static_cast<ID3D11VideoContext*>(this);
  }
  if (*object == nullptr) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG ImmediateContext::AddRef() { return static_cast<ID3D11Device&>(device_).AddRef(); }

ULONG ImmediateContext::Release() { return static_cast<ID3D11Device&>(device_).Release(); }

void ImmediateContext::GetDevice(ID3D11Device** device) {
  if (device == nullptr) return;
  *device = &device_;
  (*device)->AddRef();
}

Texture2D* ImmediateContext::OwnTexture(ID3D11Resource* resource) {
  Texture2D* texture = Texture2D::From(resource);
  return texture != nullptr && &texture->Owner() == &device_ ? texture : nullptr;
}

HRESULT ImmediateContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                              D3D11_MAPPED_SUBRESOURCE* mapped) {
  EMULATED_CALL("ID3D11DeviceContext::Map", resource, nullptr, mapType);
  const auto lock = device_.LockContext();
  if (mapped != nullptr) *mapped = D3D11_MAPPED_SUBRESOURCE{};
  if (device_.Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  Texture2D* texture = OwnTexture(resource);
  if (texture == nullptr || mapped == nullptr || subresource >= texture->SubresourceCount()) return E_INVALIDARG;
  if ((mapFlags & ~static_cast<UINT>(D3D11_MAP_FLAG_DO_NOT_WAIT)) != 0) return E_INVALIDARG;
  if (!CanMap(texture->Desc(), mapType)) return E_INVALIDARG;
  Subresource& sub = texture->At(subresource);
  if (sub.mapped) return E_INVALIDARG;
  sub.mapped = true;
  // Reading needs no pages of its own; a discarding write needs no copy of the old content.
  if (mapType == D3D11_MAP_READ) {
    mapped->pData = const_cast<BYTE*>(sub.Bytes());
  } else {
    mapped->pData = mapType == D3D11_MAP_WRITE_DISCARD ? sub.pages.Overwrite() : sub.WritableBytes();
  }
  mapped->RowPitch = sub.rowPitch;
  mapped->DepthPitch = static_cast<UINT>(sub.Size());
  return S_OK;
}

void ImmediateContext::Unmap(ID3D11Resource* resource, UINT subresource) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::Unmap", resource, nullptr, subresource);
  const auto lock = device_.LockContext();
  Texture2D* texture = OwnTexture(resource);
  if (texture == nullptr || subresource >= texture->SubresourceCount()) return;
  texture->At(subresource).mapped = false;
}

void ImmediateContext::CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource,
                                             UINT destinationX, UINT destinationY, UINT destinationZ,
                                             ID3D11Resource* source, UINT sourceSubresource,
                                             const D3D11_BOX* sourceBox) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::CopySubresourceRegion", destination);
  const auto lock = device_.LockContext();
  Texture2D* target = OwnTexture(destination);
  Texture2D* origin = OwnTexture(source);
  if (device_.Removed() || target == nullptr || origin == nullptr || destinationZ != 0) return;
  if (destinationSubresource >= target->SubresourceCount() || sourceSubresource >= origin->SubresourceCount()) return;
  const D3D11_TEXTURE2D_DESC& to = target->Desc();
  const D3D11_TEXTURE2D_DESC& from = origin->Desc();
  if (to.Format != from.Format || to.Usage == D3D11_USAGE_IMMUTABLE || to.SampleDesc.Count != 1 ||
      from.SampleDesc.Count != 1) {
    return;
  }
  Subresource& out = target->At(destinationSubresource);
  const Subresource& in = origin->At(sourceSubresource);
  if (out.mapped || in.mapped) return;
  D3D11_BOX box{0, 0, 0, in.width, in.height, 1};
  if (sourceBox != nullptr) box = *sourceBox;
  // An empty or out-of-bounds box copies nothing, as the runtime drops it.
  if (box.left >= box.right || box.top >= box.bottom || box.front != 0 || box.back != 1 || box.right > in.width ||
      box.bottom > in.height) {
    return;
  }
  if (destinationX > out.width || destinationY > out.height || box.right - box.left > out.width - destinationX ||
      box.bottom - box.top > out.height - destinationY) {
    return;
  }
  // Chroma is shared by pixel pairs, so NV12 regions start and end on even pixels.
  if (to.Format == DXGI_FORMAT_NV12 &&
      ((box.left | box.top | box.right | box.bottom | destinationX | destinationY) & 1) != 0) {
    return;
  }
  const bool whole = box.left == 0 && box.top == 0 && box.right == in.width && box.bottom == in.height &&
                     destinationX == 0 && destinationY == 0 && out.width == in.width && out.height == in.height &&
                     out.capacity == in.capacity;
  if (whole) {
    out.pages.Share(in.pages);
    return;
  }
  CopyBox(in, out, to.Format, box.left, box.top, box.right, box.bottom, destinationX, destinationY);
}

void ImmediateContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::CopyResource", destination);
  const auto lock = device_.LockContext();
  Texture2D* target = OwnTexture(destination);
  Texture2D* origin = OwnTexture(source);
  if (device_.Removed() || target == nullptr || origin == nullptr || target == origin) return;
  if (!SameLayout(target->Desc(), origin->Desc()) || target->Desc().Usage == D3D11_USAGE_IMMUTABLE) return;
  if (AnyMapped(*target) || AnyMapped(*origin)) return;
  // Same layouts have the same pages: the copy is shared until either side is written.
  for (std::uint32_t index = 0; index < target->SubresourceCount(); ++index) {
    target->At(index).pages.Share(origin->At(index).pages);
  }
}

void ImmediateContext::UpdateSubresource(ID3D11Resource* destination, UINT destinationSubresource,
                                         const D3D11_BOX* destinationBox, const void* sourceData, UINT sourceRowPitch,
                                         UINT /*sourceDepthPitch*/) {
  EMULATED_VOID_CALL("ID3D11DeviceContext::UpdateSubresource", destination);
  const auto lock = device_.LockContext();
  if (Buffer* buffer = EmulatedObject<Buffer>(destination); buffer != nullptr && &buffer->Owner() == &device_) {
    UpdateBuffer(*buffer, destinationSubresource, destinationBox, sourceData);
    return;
  }
  Texture2D* target = OwnTexture(destination);
  if (device_.Removed() || target == nullptr || sourceData == nullptr) return;
  if (destinationSubresource >= target->SubresourceCount()) return;
  const D3D11_TEXTURE2D_DESC& desc = target->Desc();
  // Only default-usage, single-sample resources take updates from the CPU.
  if (desc.Usage != D3D11_USAGE_DEFAULT || desc.SampleDesc.Count != 1) return;
  Subresource& out = target->At(destinationSubresource);
  if (out.mapped) return;
  D3D11_BOX box{0, 0, 0, out.width, out.height, 1};
  if (destinationBox != nullptr) box = *destinationBox;
  if (box.left >= box.right || box.top >= box.bottom || box.right > out.width || box.bottom > out.height) return;
  const std::uint32_t pixelBytes = FormatPixelBytes(desc.Format);
  const std::size_t rowBytes = static_cast<std::size_t>(box.right - box.left) * pixelBytes;
  if (sourceRowPitch < rowBytes) return;
  const bool nv12 = desc.Format == DXGI_FORMAT_NV12;
  if (nv12 && ((box.left | box.top | box.right | box.bottom) & 1) != 0) return;
  const auto* rows = static_cast<const BYTE*>(sourceData);
  for (UINT row = box.top; row < box.bottom; ++row) {
    std::memcpy(out.Row(row) + static_cast<std::size_t>(box.left) * pixelBytes,
                rows + static_cast<std::size_t>(row - box.top) * sourceRowPitch, rowBytes);
  }
  if (!nv12) return;
  // The chroma rows follow the luma rows of the source, at the same pitch.
  const BYTE* chroma = rows + static_cast<std::size_t>(box.bottom - box.top) * sourceRowPitch;
  for (UINT row = box.top / 2; row < box.bottom / 2; ++row) {
    std::memcpy(out.Row(out.height + row) + box.left,
                chroma + static_cast<std::size_t>(row - box.top / 2) * sourceRowPitch, box.right - box.left);
  }
}

void ImmediateContext::UpdateBuffer(Buffer& buffer, UINT subresource, const D3D11_BOX* box, const void* sourceData) {
  const D3D11_BUFFER_DESC& desc = buffer.Desc();
  if (device_.Removed() || sourceData == nullptr || subresource != 0 || desc.Usage != D3D11_USAGE_DEFAULT) return;
  std::vector<std::uint8_t>& bytes = buffer.Bytes();
  if (box == nullptr) {
    std::memcpy(bytes.data(), sourceData, bytes.size());
    return;
  }
  // Constant buffers are written whole; other buffers take a byte range.
  if ((desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0) return;
  if (box->left >= box->right || box->right > bytes.size() || box->top != 0 || box->bottom != 1 || box->front != 0 ||
      box->back != 1) {
    return;
  }
  std::memcpy(bytes.data() + box->left, sourceData, box->right - box->left);
}

void ImmediateContext::Flush() {}

}  // namespace QuenlorEmulation
