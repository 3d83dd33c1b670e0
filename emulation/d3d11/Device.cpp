#include "emulation/d3d11/Device.h"

#include <algorithm>
#include <new>
#include <vector>

#include "emulation/d3d11/Context.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/dxgi/AdapterObjects.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"

const IID IID_ID3D11Device = {0xdb6f6ddb, 0xac77, 0x4e88, {0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40}};
const IID IID_ID3D11DeviceChild = {0x1841e5c8, 0x16b0, 0x489b, {0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae}};
const IID IID_ID3D11DeviceContext = {0xc0bfa96c, 0xe089, 0x44fb, {0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda}};
const IID IID_ID3D11Resource = {0xdc8e63f3, 0xd12b, 0x4952, {0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d}};
const IID IID_ID3D11Texture2D = {0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
const IID IID_ID3D10Multithread = {0x9b7e4e00, 0x342c, 0x4106, {0xa1, 0x9f, 0x4f, 0x27, 0x04, 0xf6, 0x89, 0xf0}};

namespace QuenlorEmulation {
namespace {

struct DeviceRegistry {
  std::mutex mutex;
  std::vector<Device*> devices;
};

DeviceRegistry& Registry() {
  static DeviceRegistry registry;
  return registry;
}

constexpr UINT kKnownCreationFlags =
    D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_DEBUG | D3D11_CREATE_DEVICE_SWITCH_TO_REF |
    D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS | D3D11_CREATE_DEVICE_BGRA_SUPPORT |
    D3D11_CREATE_DEVICE_DEBUGGABLE | D3D11_CREATE_DEVICE_PREVENT_ALTERING_LAYER_SETTINGS_FROM_REGISTRY |
    D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;

constexpr D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                                D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};

bool KnownLevel(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
    case D3D_FEATURE_LEVEL_9_3:
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1:
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1:
    case D3D_FEATURE_LEVEL_12_0:
    case D3D_FEATURE_LEVEL_12_1:
      return true;
  }
  return false;
}

// Which of the machine's adapters a creation call means, or an error.
HRESULT ChooseAdapter(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, std::size_t* index) {
  const std::vector<AdapterDescription>& adapters = Machine().Description().adapters;
  if (adapter != nullptr) {
    // An explicit adapter needs the unknown driver type.
    if (driverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    const std::optional<std::size_t> found = AdapterIndexOf(adapter);
    if (!found || *found >= adapters.size()) return E_INVALIDARG;
    *index = *found;
    return S_OK;
  }
  constexpr std::uint32_t kSoftware = DXGI_ADAPTER_FLAG_SOFTWARE;
  for (std::size_t candidate = 0; candidate < adapters.size(); ++candidate) {
    const bool software = (adapters[candidate].flags & kSoftware) != 0;
    if ((driverType == D3D_DRIVER_TYPE_HARDWARE && candidate == 0) ||
        (driverType == D3D_DRIVER_TYPE_WARP && software)) {
      *index = candidate;
      return S_OK;
    }
  }
  return driverType == D3D_DRIVER_TYPE_HARDWARE || driverType == D3D_DRIVER_TYPE_WARP ? DXGI_ERROR_UNSUPPORTED
                                                                                      : E_INVALIDARG;
}

}  // namespace

Device::Device(std::size_t adapterIndex, AdapterDescription adapter, D3D_FEATURE_LEVEL level, UINT flags)
    : adapterIndex_(adapterIndex),
      adapter_(std::move(adapter)),
      level_(level),
      flags_(flags),
      context_(std::make_unique<ImmediateContext>(*this)) {
  DeviceRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.devices.push_back(this);
}

Device::~Device() {
  // What only the context still held goes with the device, while the device
  // is whole.
  context_->LetGoOfBindings();
  DeviceRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.devices.erase(std::remove(registry.devices.begin(), registry.devices.end(), this), registry.devices.end());
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                ID3D11Texture2D** texture) {
  EMULATED_CALL("ID3D11Device::CreateTexture2D", static_cast<ID3D11Device*>(this), nullptr,
                desc == nullptr ? std::nullopt : std::optional<std::uint64_t>(desc->Format));
  if (texture != nullptr) *texture = nullptr;
  if (Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) return E_INVALIDARG;
  D3D11_TEXTURE2D_DESC resolved{};
  const HRESULT valid = ValidateTextureDescription(*desc, initialData, adapter_.videoEncoderTextures, &resolved);
  if (FAILED(valid)) return valid;
  // A null out-pointer asks only whether the description would be accepted.
  if (texture == nullptr) return S_FALSE;
  auto* created = new (std::nothrow) Texture2D(this, resolved);
  if (created == nullptr) return E_OUTOFMEMORY;
  const HRESULT allocated = created->Allocate(initialData);
  if (FAILED(allocated)) {
    created->Release();
    return allocated;
  }
  *texture = created;
  return S_OK;
}

HRESULT Device::GetDeviceRemovedReason() {
  EMULATED_CALL("ID3D11Device::GetDeviceRemovedReason", static_cast<ID3D11Device*>(this));
  return removedReason_.load();
}

void Device::GetImmediateContext(ID3D11DeviceContext** context) {
  if (context == nullptr) return;
  *context = nullptr;
  EMULATED_VOID_CALL("ID3D11Device::GetImmediateContext", static_cast<ID3D11Device*>(this));
  *context = context_.get();
  (*context)->AddRef();
}

void Device::Enter() { lock_.lock(); }

void Device::Leave() { lock_.unlock(); }

BOOL Device::SetMultithreadProtected(BOOL protect) { return protected_.exchange(protect != FALSE) ? TRUE : FALSE; }

BOOL Device::GetMultithreadProtected() { return protected_.load() ? TRUE : FALSE; }

HRESULT Device::GetParent(REFIID iid, void** parent) {
  EMULATED_CALL("IDXGIObject::GetParent", static_cast<IDXGIDevice*>(this), &iid);
  if (parent == nullptr) return DXGI_ERROR_INVALID_CALL;
  *parent = nullptr;
  QuenlorNative::ComPtr<IDXGIAdapter1> adapter;
  const HRESULT created = CreateAdapterObject(adapterIndex_, adapter.GetAddressOf());
  if (FAILED(created)) return created;
  return adapter->QueryInterface(iid, parent);
}

HRESULT Device::GetAdapter(IDXGIAdapter** adapter) {
  EMULATED_CALL("IDXGIDevice::GetAdapter", static_cast<IDXGIDevice*>(this));
  if (adapter == nullptr) return DXGI_ERROR_INVALID_CALL;
  *adapter = nullptr;
  IDXGIAdapter1* created = nullptr;
  const HRESULT hr = CreateAdapterObject(adapterIndex_, &created);
  if (SUCCEEDED(hr)) *adapter = created;
  return hr;
}

void Device::Remove(HRESULT reason) {
  HRESULT expected = S_OK;
  removedReason_.compare_exchange_strong(expected, FAILED(reason) ? reason : DXGI_ERROR_DEVICE_REMOVED);
}

std::unique_lock<std::recursive_mutex> Device::LockContext() {
  if (!protected_.load()) return std::unique_lock<std::recursive_mutex>();
  return std::unique_lock<std::recursive_mutex>(lock_);
}

Device* Device::From(IUnknown* device) { return device == nullptr ? nullptr : dynamic_cast<Device*>(device); }

Device* Device::OwnerOf(IUnknown* child) {
  if (child == nullptr) return nullptr;
  auto* deviceChild = dynamic_cast<ID3D11DeviceChild*>(child);
  if (deviceChild == nullptr) return nullptr;
  QuenlorNative::ComPtr<ID3D11Device> device;
  deviceChild->GetDevice(device.GetAddressOf());
  return From(device.Get());
}

void* Device::FindInterface(REFIID iid) {
  if (iid == IID_ID3D11Device) return static_cast<ID3D11Device*>(this);
  if (iid == IID_ID3D10Multithread) return static_cast<ID3D10Multithread*>(this);
  if (iid == IID_IDXGIDevice || iid == IID_IDXGIObject) return static_cast<IDXGIDevice*>(this);
  if (iid == IID_ID3D11VideoDevice && adapter_.videoProcessor.available) return static_cast<ID3D11VideoDevice*>(this);
  return nullptr;
}

void RemoveDevice(ID3D11Device* device, HRESULT reason) {
  if (Device* ours = Device::From(device)) ours->Remove(reason);
}

void RemoveDevicesOnAdapter(const LUID& luid, HRESULT reason) {
  DeviceRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  for (Device* device : registry.devices) {
    const LUID& own = device->Adapter().luid;
    if (own.LowPart == luid.LowPart && own.HighPart == luid.HighPart) device->Remove(reason);
  }
}

std::size_t LiveDeviceCount() {
  DeviceRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return registry.devices.size();
}

bool DeviceLockIsFree(ID3D11Device* device) {
  Device* ours = Device::From(device);
  return ours != nullptr && ours->TryLock();
}

std::size_t UnprotectedLiveDeviceCount() {
  DeviceRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return static_cast<std::size_t>(std::count_if(registry.devices.begin(), registry.devices.end(),
                                                [](Device* device) { return !device->GetMultithreadProtected(); }));
}

}  // namespace QuenlorEmulation

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                          const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                          ID3D11DeviceContext** immediateContext) {
  using namespace QuenlorEmulation;
  EMULATED_CALL("D3D11CreateDevice", adapter, nullptr, flags);
  if (device != nullptr) *device = nullptr;
  if (immediateContext != nullptr) *immediateContext = nullptr;
  if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  if ((flags & ~kKnownCreationFlags) != 0) return E_INVALIDARG;
  // A software rasteriser module is only meaningful with the software driver type.
  if ((software != nullptr) != (driverType == D3D_DRIVER_TYPE_SOFTWARE)) return E_INVALIDARG;
  if (featureLevels == nullptr && featureLevelCount != 0) return E_INVALIDARG;

  std::size_t index = 0;
  const HRESULT chosen = ChooseAdapter(adapter, driverType, &index);
  if (FAILED(chosen)) return chosen;
  const AdapterDescription& description = Machine().Description().adapters[index];

  const D3D_FEATURE_LEVEL* levels = featureLevels != nullptr ? featureLevels : kDefaultLevels;
  const UINT levelCount = featureLevels != nullptr ? featureLevelCount : UINT{std::size(kDefaultLevels)};
  for (UINT i = 0; i < levelCount; ++i) {
    if (!KnownLevel(levels[i])) return E_INVALIDARG;
    // Runtimes before Windows 8 do not know 11_1 and refuse the whole list.
    if (levels[i] >= D3D_FEATURE_LEVEL_11_1 && description.rejectsFeatureLevel11_1) return E_INVALIDARG;
  }
  const D3D_FEATURE_LEVEL* level = std::find_if(levels, levels + levelCount, [&](D3D_FEATURE_LEVEL candidate) {
    return static_cast<std::uint32_t>(candidate) <= description.maxFeatureLevel;
  });
  if (level == levels + levelCount) return DXGI_ERROR_UNSUPPORTED;
  if (featureLevel != nullptr) *featureLevel = *level;
  if (device == nullptr && immediateContext == nullptr) return S_FALSE;

  auto* created = new (std::nothrow) Device(index, description, *level, flags);
  if (created == nullptr) return E_OUTOFMEMORY;
  if (immediateContext != nullptr) created->GetImmediateContext(immediateContext);
  if (device != nullptr) {
    *device = created;
  } else {
    created->Release();  // the context keeps it alive
  }
  return S_OK;
}
