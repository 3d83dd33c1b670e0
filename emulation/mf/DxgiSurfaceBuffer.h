// A media buffer over one subresource of an emulated Direct3D 11 texture,
// as MFCreateDXGISurfaceBuffer makes it. Lock gives a contiguous copy
// (written back on Unlock), Lock2D the texture's own rows and pitch. Like
// Windows, a new buffer's current length is 0: whoever fills it says how
// much it holds (IMF2DBuffer::GetContiguousLength tells the full size).
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "emulation/com/ComObject.h"
#include "emulation/d3d11/TexturePages.h"
#include "emulation/mf/DxgiInterfaces.h"
#include "platform/ComPtr.h"

namespace QuenlorEmulation {

class Texture2D;

class DxgiSurfaceBuffer final : public ComObject<IMFMediaBuffer, IMF2DBuffer, IMFDXGIBuffer> {
 public:
  DxgiSurfaceBuffer(QuenlorNative::ComPtr<ID3D11Texture2D> texture, UINT subresource);

  // IMFMediaBuffer
  HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
  HRESULT STDMETHODCALLTYPE Unlock() override;
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* currentLength) override;
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD currentLength) override;
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) override;
  // IMF2DBuffer
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override;
  HRESULT STDMETHODCALLTYPE Unlock2D() override;
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override;
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override;
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override;
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* destination, DWORD destinationLength) override;
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* source, DWORD sourceLength) override;
  // IMFDXGIBuffer
  HRESULT STDMETHODCALLTYPE GetResource(REFIID iid, LPVOID* object) override;
  HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* index) override;
  HRESULT STDMETHODCALLTYPE GetUnknown(REFIID key, REFIID iid, LPVOID* object) override;
  HRESULT STDMETHODCALLTYPE SetUnknown(REFIID key, IUnknown* object) override;

  // For the emulation's own transforms, outside the fault plan.
  Texture2D& Texture() const { return *surface_; }
  UINT SubresourceIndex() const { return subresource_; }
  DWORD ContiguousLength() const { return contiguousLength_; }
  // Copies the subresource into `destination` (ContiguousLength bytes),
  // tightly packed, holding the device's context lock.
  void CopyTo(BYTE* destination) const;
  void CopyFrom(const BYTE* source);
  // The subresource as it is now, without a copy (NV12: the chroma rows
  // follow its `lumaRows` luma rows), rows `rowPitch` bytes apart; taken
  // holding the device's context lock.
  PageSnapshot Snapshot(std::uint32_t& rowPitch, std::uint32_t& lumaRows) const;

  static DxgiSurfaceBuffer* From(IUnknown* buffer);

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  QuenlorNative::ComPtr<ID3D11Texture2D> texture_;
  Texture2D* surface_;
  UINT subresource_;
  DWORD contiguousLength_;
  std::mutex mutex_;
  DWORD currentLength_ = 0;
  std::unique_ptr<BYTE[]> lockedCopy_;  // while Lock is in force
  std::uint32_t locks_ = 0;
  std::uint32_t locks2D_ = 0;
  std::vector<std::pair<GUID, QuenlorNative::ComPtr<IUnknown>>> unknowns_;
};

}  // namespace QuenlorEmulation
