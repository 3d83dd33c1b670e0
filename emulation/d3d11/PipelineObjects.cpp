#include "emulation/d3d11/PipelineObjects.h"

#include <new>

#include "emulation/d3d11/Context.h"
#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/shaders/ShaderByteCode.h"

const IID IID_ID3D11Buffer = {0x48570b85, 0xd1ee, 0x4fcd, {0xa2, 0x50, 0xeb, 0x35, 0x07, 0x22, 0xb0, 0x37}};
const IID IID_ID3D11ShaderResourceView = {0xb0e06fe0, 0x8192, 0x4e1a, {0xb1, 0xca, 0x36, 0xd7, 0x41, 0x47, 0x10, 0xb2}};
const IID IID_ID3D11RenderTargetView = {0xdfdba067, 0x0b8d, 0x4865, {0x87, 0x5b, 0xd7, 0xb4, 0x51, 0x6c, 0xc1, 0x64}};
const IID IID_ID3D11VertexShader = {0x3b301d64, 0xd678, 0x4289, {0x88, 0x97, 0x22, 0xf8, 0x92, 0x8b, 0x72, 0xf3}};
const IID IID_ID3D11PixelShader = {0xea82e40d, 0x51dc, 0x4f33, {0x93, 0xd4, 0xdb, 0x7c, 0x91, 0x25, 0xae, 0x8c}};

namespace QuenlorEmulation {
namespace {

constexpr UINT kKnownBufferBindings = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                                      D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_STREAM_OUTPUT |
                                      D3D11_BIND_UNORDERED_ACCESS;

// The rules the runtime applies to a buffer description (structured, raw and
// indirect-argument buffers, which need misc flags, are not emulated).
HRESULT ValidateBufferDescription(const D3D11_BUFFER_DESC& desc, const D3D11_SUBRESOURCE_DATA* initialData) {
  if (desc.ByteWidth == 0 || (desc.BindFlags & ~kKnownBufferBindings) != 0 || desc.MiscFlags != 0) {
    return E_INVALIDARG;
  }
  if ((desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0) {
    // Constant buffers are read in 16-byte registers, 4096 at most, and bound
    // as nothing else.
    if (desc.ByteWidth % 16 != 0 || desc.ByteWidth > D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16 ||
        desc.BindFlags != D3D11_BIND_CONSTANT_BUFFER) {
      return E_INVALIDARG;
    }
  }
  switch (desc.Usage) {
    case D3D11_USAGE_DEFAULT:
      if (desc.CPUAccessFlags != 0) return E_INVALIDARG;
      break;
    case D3D11_USAGE_IMMUTABLE:
      if (desc.CPUAccessFlags != 0 || initialData == nullptr ||
          (desc.BindFlags & (D3D11_BIND_STREAM_OUTPUT | D3D11_BIND_UNORDERED_ACCESS)) != 0) {
        return E_INVALIDARG;
      }
      break;
    case D3D11_USAGE_DYNAMIC:
      if (desc.CPUAccessFlags != D3D11_CPU_ACCESS_WRITE ||
          (desc.BindFlags & (D3D11_BIND_STREAM_OUTPUT | D3D11_BIND_UNORDERED_ACCESS)) != 0) {
        return E_INVALIDARG;
      }
      break;
    case D3D11_USAGE_STAGING:
      if (desc.BindFlags != 0 || (desc.CPUAccessFlags & (D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) == 0 ||
          (desc.CPUAccessFlags & ~static_cast<UINT>(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) != 0) {
        return E_INVALIDARG;
      }
      break;
    default:
      return E_INVALIDARG;
  }
  if (initialData != nullptr && initialData->pSysMem == nullptr) return E_INVALIDARG;
  return S_OK;
}

// The texture a view is made on: one of this device's, single-sampled and
// not an array (the emulation has only the views of plain 2D textures).
Texture2D* ViewableTexture(Device& device, ID3D11Resource* resource, UINT neededBinding) {
  Texture2D* texture = Texture2D::From(resource);
  if (texture == nullptr || &texture->Owner() != &device) return nullptr;
  const D3D11_TEXTURE2D_DESC& desc = texture->Desc();
  if ((desc.BindFlags & neededBinding) == 0 || desc.ArraySize != 1 || desc.SampleDesc.Count != 1) return nullptr;
  // NV12 has views only of one plane at a time, which need a description.
  if (desc.Format == DXGI_FORMAT_NV12) return nullptr;
  return texture;
}

// Formats of a view: the texture's own, or unknown for the texture's.
bool ViewFormatFits(DXGI_FORMAT view, DXGI_FORMAT texture) { return view == DXGI_FORMAT_UNKNOWN || view == texture; }

template <class Object>
HRESULT Hand(Object* made, typename Object::Made** out) {
  if (made == nullptr) return E_OUTOFMEMORY;
  *out = made;
  return S_OK;
}

template <class ShaderInterface>
HRESULT MakeShader(Device* device, const void* byteCode, SIZE_T length, ID3D11ClassLinkage* classLinkage,
                   ShaderStage stage, ShaderInterface** shader) {
  if (device->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // This device makes no class linkage, so any given one is foreign.
  if (byteCode == nullptr || classLinkage != nullptr) return E_INVALIDARG;
  return NoThrow([&]() -> HRESULT {
    auto compiled = std::make_shared<CompiledShader>();
    if (!DecodeShaderByteCode(byteCode, length, compiled.get()) || compiled->stage != stage) return E_INVALIDARG;
    if (shader == nullptr) return S_FALSE;
    auto* made = new (std::nothrow) Shader<ShaderInterface>(device, std::move(compiled));
    if (made == nullptr) return E_OUTOFMEMORY;
    *shader = made;
    return S_OK;
  });
}

}  // namespace

template <class Interface>
DeviceChild<Interface>::DeviceChild(Device* device)
    : deviceReference_(static_cast<ID3D11Device*>(device)), device_(device) {}

template <class Interface>
bool DeviceChild<Interface>::LivesOnAfterLastRelease() {
  QuenlorNative::ComPtr<ID3D11Device> device;
  // The device reference goes last, after this object is no longer touched:
  // when it was the device's last one, the device lets go of its context's
  // holds, and this object with them.
  return hold_.KeepAfterLastRelease([&] {
    DetachWhileHeld();
    device = std::move(deviceReference_);
  });
}

template <class Interface>
void DeviceChild<Interface>::GetDevice(ID3D11Device** device) {
  if (device == nullptr) return;
  *device = static_cast<ID3D11Device*>(device_);
  (*device)->AddRef();
}

template class DeviceChild<ID3D11Buffer>;
template class DeviceChild<ID3D11ShaderResourceView>;
template class DeviceChild<ID3D11RenderTargetView>;
template class DeviceChild<ID3D11VertexShader>;
template class DeviceChild<ID3D11PixelShader>;

Buffer::Buffer(Device* device, const D3D11_BUFFER_DESC& desc, std::vector<std::uint8_t> bytes)
    : DeviceChild<ID3D11Buffer>(device), desc_(desc), bytes_(std::move(bytes)) {}

void Buffer::GetType(D3D11_RESOURCE_DIMENSION* dimension) {
  if (dimension != nullptr) *dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
}

void Buffer::GetDesc(D3D11_BUFFER_DESC* desc) {
  if (desc != nullptr) *desc = desc_;
}

Buffer* Buffer::From(IUnknown* resource) { return EmulatedObject<Buffer>(resource); }

void* Buffer::FindInterface(REFIID iid) {
  if (iid == IID_ID3D11Buffer || iid == IID_ID3D11Resource || iid == IID_ID3D11DeviceChild) {
    return static_cast<ID3D11Buffer*>(this);
  }
  return nullptr;
}

ShaderResourceView::ShaderResourceView(Device* device, Texture2D* texture, const D3D11_SHADER_RESOURCE_VIEW_DESC& desc)
    : DeviceChild<ID3D11ShaderResourceView>(device), textureReference_(texture), texture_(texture), desc_(desc) {}

ShaderResourceView::~ShaderResourceView() {
  if (textureReference_ == nullptr) texture_->Unpin();
}

void ShaderResourceView::DetachWhileHeld() {
  // The texture lives on by the pin; the device by this view's own reference
  // until the caller lets go of it.
  texture_->Pin();
  textureReference_.Reset();
}

void ShaderResourceView::GetResource(ID3D11Resource** resource) {
  if (resource == nullptr) return;
  *resource = texture_;
  (*resource)->AddRef();
}

void ShaderResourceView::GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) {
  if (desc != nullptr) *desc = desc_;
}

void* ShaderResourceView::FindInterface(REFIID iid) {
  if (iid == IID_ID3D11ShaderResourceView || iid == IID_ID3D11View || iid == IID_ID3D11DeviceChild) {
    return static_cast<ID3D11ShaderResourceView*>(this);
  }
  return nullptr;
}

RenderTargetView::RenderTargetView(Device* device, Texture2D* texture, const D3D11_RENDER_TARGET_VIEW_DESC& desc)
    : DeviceChild<ID3D11RenderTargetView>(device), textureReference_(texture), texture_(texture), desc_(desc) {}

RenderTargetView::~RenderTargetView() {
  if (textureReference_ == nullptr) texture_->Unpin();
}

void RenderTargetView::DetachWhileHeld() {
  // The texture lives on by the pin; the device by this view's own reference
  // until the caller lets go of it.
  texture_->Pin();
  textureReference_.Reset();
}

void RenderTargetView::GetResource(ID3D11Resource** resource) {
  if (resource == nullptr) return;
  *resource = texture_;
  (*resource)->AddRef();
}

void RenderTargetView::GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) {
  if (desc != nullptr) *desc = desc_;
}

void* RenderTargetView::FindInterface(REFIID iid) {
  if (iid == IID_ID3D11RenderTargetView || iid == IID_ID3D11View || iid == IID_ID3D11DeviceChild) {
    return static_cast<ID3D11RenderTargetView*>(this);
  }
  return nullptr;
}

template <>
void* Shader<ID3D11VertexShader>::FindInterface(REFIID iid) {
  return iid == IID_ID3D11VertexShader || iid == IID_ID3D11DeviceChild ? static_cast<ID3D11VertexShader*>(this)
                                                                       : nullptr;
}

template <>
void* Shader<ID3D11PixelShader>::FindInterface(REFIID iid) {
  return iid == IID_ID3D11PixelShader || iid == IID_ID3D11DeviceChild ? static_cast<ID3D11PixelShader*>(this) : nullptr;
}

HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                             ID3D11Buffer** buffer) {
  if (buffer != nullptr) *buffer = nullptr;
  EMULATED_CALL("ID3D11Device::CreateBuffer", static_cast<ID3D11Device*>(this), nullptr,
                desc == nullptr ? std::nullopt : std::optional<std::uint64_t>(desc->BindFlags));
  if (Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) return E_INVALIDARG;
  const HRESULT valid = ValidateBufferDescription(*desc, initialData);
  if (FAILED(valid)) return valid;
  if (buffer == nullptr) return S_FALSE;
  return NoThrow([&]() -> HRESULT {
    std::vector<std::uint8_t> bytes(desc->ByteWidth, 0xCD);  // never zeros to rely on
    if (initialData != nullptr) {
      const auto* from = static_cast<const std::uint8_t*>(initialData->pSysMem);
      bytes.assign(from, from + desc->ByteWidth);
    }
    return Hand(new (std::nothrow) Buffer(this, *desc, std::move(bytes)), buffer);
  });
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                         ID3D11ShaderResourceView** view) {
  if (view != nullptr) *view = nullptr;
  EMULATED_CALL("ID3D11Device::CreateShaderResourceView", static_cast<ID3D11Device*>(this));
  if (Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  Texture2D* texture = ViewableTexture(*this, resource, D3D11_BIND_SHADER_RESOURCE);
  if (texture == nullptr) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC& textureDesc = texture->Desc();
  D3D11_SHADER_RESOURCE_VIEW_DESC made{};
  made.Format = textureDesc.Format;
  made.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  made.Texture2D = {0, textureDesc.MipLevels};
  if (desc != nullptr) {
    const UINT levels = desc->Texture2D.MipLevels == static_cast<UINT>(-1)
                            ? textureDesc.MipLevels - desc->Texture2D.MostDetailedMip
                            : desc->Texture2D.MipLevels;
    if (desc->ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D || !ViewFormatFits(desc->Format, textureDesc.Format) ||
        desc->Texture2D.MostDetailedMip >= textureDesc.MipLevels || levels == 0 ||
        levels > textureDesc.MipLevels - desc->Texture2D.MostDetailedMip) {
      return E_INVALIDARG;
    }
    made.Texture2D = {desc->Texture2D.MostDetailedMip, levels};
  }
  if (view == nullptr) return S_FALSE;
  return Hand(new (std::nothrow) ShaderResourceView(this, texture, made), view);
}

HRESULT Device::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                       ID3D11RenderTargetView** view) {
  if (view != nullptr) *view = nullptr;
  EMULATED_CALL("ID3D11Device::CreateRenderTargetView", static_cast<ID3D11Device*>(this));
  if (Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  Texture2D* texture = ViewableTexture(*this, resource, D3D11_BIND_RENDER_TARGET);
  if (texture == nullptr) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC& textureDesc = texture->Desc();
  D3D11_RENDER_TARGET_VIEW_DESC made{};
  made.Format = textureDesc.Format;
  made.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  made.Texture2D = {0};
  if (desc != nullptr) {
    if (desc->ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2D || !ViewFormatFits(desc->Format, textureDesc.Format) ||
        desc->Texture2D.MipSlice >= textureDesc.MipLevels) {
      return E_INVALIDARG;
    }
    made.Texture2D = desc->Texture2D;
  }
  if (view == nullptr) return S_FALSE;
  return Hand(new (std::nothrow) RenderTargetView(this, texture, made), view);
}

HRESULT Device::CreateVertexShader(const void* byteCode, SIZE_T byteCodeLength, ID3D11ClassLinkage* classLinkage,
                                   ID3D11VertexShader** shader) {
  if (shader != nullptr) *shader = nullptr;
  EMULATED_CALL("ID3D11Device::CreateVertexShader", static_cast<ID3D11Device*>(this));
  return MakeShader(this, byteCode, byteCodeLength, classLinkage, ShaderStage::Vertex, shader);
}

HRESULT Device::CreatePixelShader(const void* byteCode, SIZE_T byteCodeLength, ID3D11ClassLinkage* classLinkage,
                                  ID3D11PixelShader** shader) {
  if (shader != nullptr) *shader = nullptr;
  EMULATED_CALL("ID3D11Device::CreatePixelShader", static_cast<ID3D11Device*>(this));
  return MakeShader(this, byteCode, byteCodeLength, classLinkage, ShaderStage::Pixel, shader);
}

}  // namespace QuenlorEmulation
