/*
 * Shares one Direct3D device among callers that hold numbered handles. The interface methods
 * consult the machine and then call the shorter-named methods, which do the work under mutex_ and
 * can also be called directly. Reset must supply a device before Open gives out handles, and each
 * handle remembers the generation it was opened in. A blocked Lock waits on unlocked_, which
 * Unlock, Close and Reset signal when they free the device.
 */
#include "emulation/mf/DxgiDeviceManager.h"

#include <atomic>
#include <new>

#include "emulation/machine/EmulatedCall.h"

const IID IID_IMFDXGIDeviceManager = {0xeb533d5d, 0x2db6, 0x40f8, {0x97, 0xa9, 0x49, 0x46, 0x92, 0x01, 0x4f, 0x07}};

namespace QuenlorEmulation {
namespace {

// Handles are plain counters dressed as pointers and are never dereferenced. Numbering starts at
// 1, so 0 can stand for "no owner" in lockOwner_.
std::uintptr_t Key(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HRESULT DxgiDeviceManager::CloseDeviceHandle(HANDLE device) {
  EMULATED_CALL("IMFDXGIDeviceManager::CloseDeviceHandle", static_cast<IMFDXGIDeviceManager*>(this));
  return Close(device);
}

HRESULT DxgiDeviceManager::GetVideoService(HANDLE device, REFIID iid, void** service) {
  EMULATED_CALL("IMFDXGIDeviceManager::GetVideoService", static_cast<IMFDXGIDeviceManager*>(this), &iid);
  return Service(device, iid, service);
}

HRESULT DxgiDeviceManager::LockDevice(HANDLE device, REFIID iid, void** unknown, BOOL block) {
  EMULATED_CALL("IMFDXGIDeviceManager::LockDevice", static_cast<IMFDXGIDeviceManager*>(this), &iid);
  return Lock(device, iid, unknown, block != FALSE);
}

HRESULT DxgiDeviceManager::OpenDeviceHandle(HANDLE* device) {
  EMULATED_CALL("IMFDXGIDeviceManager::OpenDeviceHandle", static_cast<IMFDXGIDeviceManager*>(this));
  return Open(device);
}

HRESULT DxgiDeviceManager::ResetDevice(IUnknown* device, UINT resetToken) {
  EMULATED_CALL("IMFDXGIDeviceManager::ResetDevice", static_cast<IMFDXGIDeviceManager*>(this), nullptr, resetToken);
  return Reset(device, resetToken);
}

HRESULT DxgiDeviceManager::TestDevice(HANDLE device) {
  EMULATED_CALL("IMFDXGIDeviceManager::TestDevice", static_cast<IMFDXGIDeviceManager*>(this));
  return Test(device);
}

// The saveState argument has no effect.
HRESULT DxgiDeviceManager::UnlockDevice(HANDLE device, BOOL /*saveState*/) {
  EMULATED_CALL("IMFDXGIDeviceManager::UnlockDevice", static_cast<IMFDXGIDeviceManager*>(this));
  return Unlock(device);
}

// A handle opened in generation 1 answers MF_E_DXGI_NEW_VIDEO_DEVICE once Reset moves to 2, and
// stays in the map until closed. Success also implies a device, because Open refuses to work
// without one.
HRESULT DxgiDeviceManager::CheckHandle(HANDLE device) const {
  const auto found = handles_.find(Key(device));
  if (found == handles_.end()) return E_HANDLE;
  return found->second == generation_ ? S_OK : MF_E_DXGI_NEW_VIDEO_DEVICE;
}

HRESULT DxgiDeviceManager::Close(HANDLE device) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = handles_.find(Key(device));
  if (found == handles_.end()) return E_HANDLE;
  // Closing the owner drops the lock at whatever depth; otherwise waiters would depend on a handle
  // that can no longer unlock. This reads `found`, so it must precede the erase.
  if (lockOwner_ == found->first) {
    lockOwner_ = 0;
    lockDepth_ = 0;
    unlocked_.notify_all();
  }
  handles_.erase(found);
  return S_OK;
}

HRESULT DxgiDeviceManager::Service(HANDLE device, REFIID iid, void** service) {
  if (service == nullptr) return E_POINTER;
  *service = nullptr;
  std::lock_guard<std::mutex> guard(mutex_);
  const HRESULT valid = CheckHandle(device);
  if (FAILED(valid)) return valid;
  return device_->QueryInterface(iid, service);
}

HRESULT DxgiDeviceManager::Lock(HANDLE device, REFIID iid, void** unknown, bool block) {
  if (unknown == nullptr) return E_POINTER;
  *unknown = nullptr;
  std::unique_lock<std::mutex> guard(mutex_);
  // The handle is checked again after each wake-up, since it may have been closed or made stale
  // during the wait.
  for (;;) {
    const HRESULT valid = CheckHandle(device);
    if (FAILED(valid)) return valid;
    // Ownership belongs to the handle, not the thread: the same handle may lock again, and each
    // success needs its own Unlock.
    if (lockOwner_ == 0 || lockOwner_ == Key(device)) break;
    if (!block) return MF_E_DXGI_VIDEO_DEVICE_LOCKED;
    unlocked_.wait(guard);
  }
  // Queried before ownership is taken, so an unsupported iid leaves the lock as it was.
  const HRESULT hr = device_->QueryInterface(iid, unknown);
  if (FAILED(hr)) return hr;
  lockOwner_ = Key(device);
  ++lockDepth_;
  return S_OK;
}

HRESULT DxgiDeviceManager::Open(HANDLE* device) {
  if (device == nullptr) return E_POINTER;
  *device = nullptr;
  std::lock_guard<std::mutex> guard(mutex_);
  if (!device_) return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
  // Closed handles' numbers are not handed out again, so an old handle does not come to mean a
  // newer one.
  const std::uintptr_t handle = nextHandle_++;
  try {
    handles_.emplace(handle, generation_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *device = reinterpret_cast<HANDLE>(handle);
  return S_OK;
}

HRESULT DxgiDeviceManager::Reset(IUnknown* device, UINT resetToken) {
  if (device == nullptr || resetToken != resetToken_) return E_INVALIDARG;
  QuenlorNative::ComPtr<ID3D11Device> d3dDevice;
  const HRESULT hr = device->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(d3dDevice.GetAddressOf()));
  if (FAILED(hr)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(mutex_);
  device_ = d3dDevice;
  ++generation_;
  // The lock is taken away without waiting for its holder. Waiters wake, find their handles stale
  // and return.
  lockOwner_ = 0;
  lockDepth_ = 0;
  unlocked_.notify_all();
  return S_OK;
}

HRESULT DxgiDeviceManager::Test(HANDLE device) {
  std::lock_guard<std::mutex> guard(mutex_);
  return CheckHandle(device);
}

HRESULT DxgiDeviceManager::Unlock(HANDLE device) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Looks only for presence, so a handle made stale by Reset gets E_INVALIDARG here, as it no
  // longer owns the lock.
  if (handles_.find(Key(device)) == handles_.end()) return E_HANDLE;
  if (lockOwner_ != Key(device) || lockDepth_ == 0) return E_INVALIDARG;
  if (--lockDepth_ == 0) {
    lockOwner_ = 0;
    unlocked_.notify_all();
  }
  return S_OK;
}

// Empty until the first successful Reset.
QuenlorNative::ComPtr<ID3D11Device> DxgiDeviceManager::CurrentDevice() {
  std::lock_guard<std::mutex> guard(mutex_);
  return device_;
}

// Gives null for a null pointer and for an object of another class.
DxgiDeviceManager* DxgiDeviceManager::From(IUnknown* manager) {
  return manager == nullptr ? nullptr : dynamic_cast<DxgiDeviceManager*>(manager);
}

void* DxgiDeviceManager::FindInterface(REFIID iid) {
  return iid == IID_IMFDXGIDeviceManager ? static_cast<IMFDXGIDeviceManager*>(this) : nullptr;
}

}  // namespace QuenlorEmulation

HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** manager) {
  EMULATED_CALL("MFCreateDXGIDeviceManager");
  if (resetToken == nullptr || manager == nullptr) return E_POINTER;
  *manager = nullptr;
  // Tokens differ between managers, so one manager's token resets no other.
  static std::atomic<UINT> lastToken{0x51A7};
  // fetch_add returns the old value, so the step is added again: the first token is 0x51A7 +
  // 0x1011 = 0x61B8. Being atomic, it gives concurrent callers different tokens.
  const UINT token = lastToken.fetch_add(0x1011) + 0x1011;
  auto* created = new (std::nothrow) QuenlorEmulation::DxgiDeviceManager(token);
  if (created == nullptr) return E_OUTOFMEMORY;
  *resetToken = token;
  *manager = created;
  return S_OK;
}
