// The DXGI device manager: one Direct3D 11 device shared between the host
// and transforms through handles. ResetDevice replaces the device (with the
// token given at creation) and makes every open handle stale; LockDevice
// gives one handle at a time the device, waiting or answering
// MF_E_DXGI_VIDEO_DEVICE_LOCKED. Thread-safe: transforms call it from their
// own threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "emulation/com/ComObject.h"
#include "emulation/mf/DxgiInterfaces.h"
#include "platform/ComPtr.h"

namespace QuenlorEmulation {

class DxgiDeviceManager final : public ComObject<IMFDXGIDeviceManager> {
 public:
  explicit DxgiDeviceManager(UINT resetToken) : resetToken_(resetToken) {}

  HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) override;
  HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE device, REFIID iid, void** service) override;
  HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, REFIID iid, void** unknown, BOOL block) override;
  HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) override;
  HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT resetToken) override;
  HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) override;
  HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL saveState) override;

  // The same operations for the emulation's own transforms, outside the
  // fault plan and the call trace.
  HRESULT Close(HANDLE device);
  HRESULT Service(HANDLE device, REFIID iid, void** service);
  HRESULT Lock(HANDLE device, REFIID iid, void** unknown, bool block);
  HRESULT Open(HANDLE* device);
  HRESULT Reset(IUnknown* device, UINT resetToken);
  HRESULT Test(HANDLE device);
  HRESULT Unlock(HANDLE device);
  QuenlorNative::ComPtr<ID3D11Device> CurrentDevice();

  static DxgiDeviceManager* From(IUnknown* manager);

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  // S_OK for a handle of the current device; the caller holds mutex_.
  HRESULT CheckHandle(HANDLE device) const;

  const UINT resetToken_;
  std::mutex mutex_;
  std::condition_variable unlocked_;
  QuenlorNative::ComPtr<ID3D11Device> device_;
  std::uint64_t generation_ = 0;                     // +1 per ResetDevice
  std::map<std::uintptr_t, std::uint64_t> handles_;  // handle -> generation it was opened in
  std::uintptr_t nextHandle_ = 1;
  std::uintptr_t lockOwner_ = 0;
  std::uint32_t lockDepth_ = 0;
};

}  // namespace QuenlorEmulation
