#include "emulation/mf/DxgiSurfaceBuffer.h"

#include <cstring>
#include <new>

#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/machine/EmulatedCall.h"

const IID IID_IMFDXGIBuffer = {0xe7174cfa, 0x1c9e, 0x48b1, {0x88, 0x66, 0x62, 0x62, 0x26, 0xbf, 0xc2, 0x58}};
const IID IID_IMF2DBuffer = {0x7dc9d5f9, 0x9ed9, 0x44ec, {0x9b, 0xbf, 0x06, 0x00, 0xbb, 0x58, 0x9f, 0xbb}};

namespace QuenlorEmulation {
namespace {

DWORD ContiguousLengthOf(const Texture2D& texture, UINT subresource) {
  const Subresource& sub = texture.At(subresource);
  return static_cast<DWORD>(static_cast<std::size_t>(sub.width) * FormatPixelBytes(texture.Desc().Format) * sub.rows);
}

}  // namespace

DxgiSurfaceBuffer::DxgiSurfaceBuffer(QuenlorNative::ComPtr<ID3D11Texture2D> texture, UINT subresource)
    : texture_(std::move(texture)),
      surface_(Texture2D::From(texture_.Get())),
      subresource_(subresource),
      contiguousLength_(ContiguousLengthOf(*surface_, subresource)) {}

void DxgiSurfaceBuffer::CopyTo(BYTE* destination) const {
  const auto lock = surface_->Owner().LockAlways();
  const Subresource& sub = surface_->At(subresource_);
  const std::size_t rowBytes = static_cast<std::size_t>(sub.width) * FormatPixelBytes(surface_->Desc().Format);
  for (std::uint32_t row = 0; row < sub.rows; ++row) std::memcpy(destination + row * rowBytes, sub.Row(row), rowBytes);
}

PageSnapshot DxgiSurfaceBuffer::Snapshot(std::uint32_t& rowPitch, std::uint32_t& lumaRows) const {
  const auto lock = surface_->Owner().LockAlways();
  const Subresource& sub = surface_->At(subresource_);
  rowPitch = sub.rowPitch;
  lumaRows = sub.height;
  return sub.pages.Snapshot();
}

void DxgiSurfaceBuffer::CopyFrom(const BYTE* source) {
  const auto lock = surface_->Owner().LockAlways();
  Subresource& sub = surface_->At(subresource_);
  const std::size_t rowBytes = static_cast<std::size_t>(sub.width) * FormatPixelBytes(surface_->Desc().Format);
  for (std::uint32_t row = 0; row < sub.rows; ++row) std::memcpy(sub.Row(row), source + row * rowBytes, rowBytes);
}

HRESULT DxgiSurfaceBuffer::Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) {
  EMULATED_CALL("IMFMediaBuffer::Lock", static_cast<IMFMediaBuffer*>(this));
  if (buffer == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(mutex_);
  if (locks2D_ > 0) return MF_E_INVALIDREQUEST;
  if (locks_ == 0) {
    lockedCopy_.reset(new (std::nothrow) BYTE[contiguousLength_]);
    if (!lockedCopy_) return E_OUTOFMEMORY;
    CopyTo(lockedCopy_.get());
  }
  ++locks_;
  *buffer = lockedCopy_.get();
  if (maxLength != nullptr) *maxLength = contiguousLength_;
  if (currentLength != nullptr) *currentLength = currentLength_;
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::Unlock() {
  EMULATED_CALL("IMFMediaBuffer::Unlock", static_cast<IMFMediaBuffer*>(this));
  std::lock_guard<std::mutex> guard(mutex_);
  if (locks_ == 0) return MF_E_INVALIDREQUEST;
  if (--locks_ == 0) {
    CopyFrom(lockedCopy_.get());
    lockedCopy_.reset();
  }
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::GetCurrentLength(DWORD* currentLength) {
  EMULATED_CALL("IMFMediaBuffer::GetCurrentLength", static_cast<IMFMediaBuffer*>(this));
  if (currentLength == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(mutex_);
  *currentLength = currentLength_;
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::SetCurrentLength(DWORD currentLength) {
  EMULATED_CALL("IMFMediaBuffer::SetCurrentLength", static_cast<IMFMediaBuffer*>(this), nullptr, currentLength);
  if (currentLength > contiguousLength_) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(mutex_);
  currentLength_ = currentLength;
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::GetMaxLength(DWORD* maxLength) {
  EMULATED_CALL("IMFMediaBuffer::GetMaxLength", static_cast<IMFMediaBuffer*>(this));
  if (maxLength == nullptr) return E_POINTER;
  *maxLength = contiguousLength_;
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::Lock2D(BYTE** scanline0, LONG* pitch) {
  EMULATED_CALL("IMF2DBuffer::Lock2D", static_cast<IMF2DBuffer*>(this));
  if (scanline0 == nullptr || pitch == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(mutex_);
  if (locks_ > 0) return MF_E_INVALIDREQUEST;
  ++locks2D_;
  Subresource& sub = surface_->At(subresource_);
  *scanline0 = sub.WritableBytes();
  *pitch = static_cast<LONG>(sub.rowPitch);
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::Unlock2D() {
  EMULATED_CALL("IMF2DBuffer::Unlock2D", static_cast<IMF2DBuffer*>(this));
  std::lock_guard<std::mutex> guard(mutex_);
  if (locks2D_ == 0) return MF_E_INVALIDREQUEST;
  --locks2D_;
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) {
  EMULATED_CALL("IMF2DBuffer::GetScanline0AndPitch", static_cast<IMF2DBuffer*>(this));
  if (scanline0 == nullptr || pitch == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(mutex_);
  if (locks2D_ == 0) return MF_E_INVALIDREQUEST;
  Subresource& sub = surface_->At(subresource_);
  *scanline0 = sub.WritableBytes();
  *pitch = static_cast<LONG>(sub.rowPitch);
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::IsContiguousFormat(BOOL* contiguous) {
  EMULATED_CALL("IMF2DBuffer::IsContiguousFormat", static_cast<IMF2DBuffer*>(this));
  if (contiguous == nullptr) return E_POINTER;
  *contiguous = FALSE;  // rows are padded to the texture's pitch
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::GetContiguousLength(DWORD* length) {
  EMULATED_CALL("IMF2DBuffer::GetContiguousLength", static_cast<IMF2DBuffer*>(this));
  if (length == nullptr) return E_POINTER;
  *length = contiguousLength_;
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::ContiguousCopyTo(BYTE* destination, DWORD destinationLength) {
  EMULATED_CALL("IMF2DBuffer::ContiguousCopyTo", static_cast<IMF2DBuffer*>(this));
  if (destination == nullptr) return E_POINTER;
  if (destinationLength < contiguousLength_) return MF_E_BUFFERTOOSMALL;
  CopyTo(destination);
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::ContiguousCopyFrom(const BYTE* source, DWORD sourceLength) {
  EMULATED_CALL("IMF2DBuffer::ContiguousCopyFrom", static_cast<IMF2DBuffer*>(this));
  if (source == nullptr) return E_POINTER;
  if (sourceLength < contiguousLength_) return E_INVALIDARG;
  CopyFrom(source);
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::GetResource(REFIID iid, LPVOID* object) {
  EMULATED_CALL("IMFDXGIBuffer::GetResource", static_cast<IMFDXGIBuffer*>(this), &iid);
  if (object == nullptr) return E_POINTER;
  return texture_->QueryInterface(iid, object);
}

HRESULT DxgiSurfaceBuffer::GetSubresourceIndex(UINT* index) {
  EMULATED_CALL("IMFDXGIBuffer::GetSubresourceIndex", static_cast<IMFDXGIBuffer*>(this));
  if (index == nullptr) return E_POINTER;
  *index = subresource_;
  return S_OK;
}

HRESULT DxgiSurfaceBuffer::GetUnknown(REFIID key, REFIID iid, LPVOID* object) {
  EMULATED_CALL("IMFDXGIBuffer::GetUnknown", static_cast<IMFDXGIBuffer*>(this), &key);
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& [stored, value] : unknowns_) {
    if (stored == key) return value->QueryInterface(iid, object);
  }
  return MF_E_NOT_FOUND;
}

HRESULT DxgiSurfaceBuffer::SetUnknown(REFIID key, IUnknown* object) {
  EMULATED_CALL("IMFDXGIBuffer::SetUnknown", static_cast<IMFDXGIBuffer*>(this), &key);
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto entry = unknowns_.begin(); entry != unknowns_.end(); ++entry) {
    if (entry->first != key) continue;
    if (object == nullptr) {
      unknowns_.erase(entry);
      return S_OK;
    }
    return HRESULT_FROM_WIN32(183);  // ERROR_OBJECT_ALREADY_EXISTS
  }
  if (object == nullptr) return S_OK;
  try {
    unknowns_.emplace_back(key, QuenlorNative::ComPtr<IUnknown>(object));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

DxgiSurfaceBuffer* DxgiSurfaceBuffer::From(IUnknown* buffer) {
  return buffer == nullptr ? nullptr : dynamic_cast<DxgiSurfaceBuffer*>(buffer);
}

void* DxgiSurfaceBuffer::FindInterface(REFIID iid) {
  if (iid == IID_IMFMediaBuffer) return static_cast<IMFMediaBuffer*>(this);
  if (iid == IID_IMF2DBuffer) return static_cast<IMF2DBuffer*>(this);
  if (iid == IID_IMFDXGIBuffer) return static_cast<IMFDXGIBuffer*>(this);
  return nullptr;
}

}  // namespace QuenlorEmulation

HRESULT MFCreateDXGISurfaceBuffer(REFIID iid, IUnknown* surface, UINT subresourceIndex, BOOL /*bottomUpWhenLinear*/,
                                  IMFMediaBuffer** buffer) {
  using namespace QuenlorEmulation;
  EMULATED_CALL("MFCreateDXGISurfaceBuffer", surface, &iid, subresourceIndex);
  if (buffer == nullptr || surface == nullptr) return E_POINTER;
  *buffer = nullptr;
  if (iid != IID_ID3D11Texture2D) return E_INVALIDARG;
  QuenlorNative::ComPtr<ID3D11Texture2D> texture;
  if (FAILED(surface->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(texture.GetAddressOf())))) {
    return E_NOINTERFACE;
  }
  Texture2D* ours = Texture2D::From(texture.Get());
  if (ours == nullptr || subresourceIndex >= ours->SubresourceCount()) return E_INVALIDARG;
  auto* created = new (std::nothrow) DxgiSurfaceBuffer(std::move(texture), subresourceIndex);
  if (created == nullptr) return E_OUTOFMEMORY;
  *buffer = created;
  return S_OK;
}
