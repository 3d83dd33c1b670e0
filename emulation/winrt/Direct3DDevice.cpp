// d3d11.dll's bridge to the Windows Runtime: a Direct3D 11 device wrapped as
// the Runtime's IDirect3DDevice, whose IDirect3DDxgiInterfaceAccess gives
// the device back.
#include "emulation/d3d11/Device.h"
#include "emulation/winrt/CaptureClasses.h"
#include "emulation/winrt/RuntimeObject.h"

namespace QuenlorEmulation {
namespace {

using namespace QuenlorNative::WinRt;
using QuenlorNative::ComPtr;

constexpr wchar_t kDeviceClass[] = L"Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice";

class RuntimeDevice final : public Closable<RuntimeObject<IDirect3DDevice, IDirect3DDxgiInterfaceAccess, IClosable>> {
 public:
  explicit RuntimeDevice(ComPtr<ID3D11Device> device) : Closable(kDeviceClass), device_(std::move(device)) {}

  HRESULT STDMETHODCALLTYPE Trim() override {
    EMULATED_RUNTIME_CALL("IDirect3DDevice::Trim");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    EMULATED_RUNTIME_CALL("IDirect3DDxgiInterfaceAccess::GetInterface");
    return device_->QueryInterface(iid, object);
  }

  const ComPtr<ID3D11Device>& D3D11() const { return device_; }
  bool IsClosed() const { return Closed(); }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IDirect3DDevice || iid == IID_IInspectable) return static_cast<IDirect3DDevice*>(this);
    if (iid == IID_IDirect3DDxgiInterfaceAccess) return static_cast<IDirect3DDxgiInterfaceAccess*>(this);
    if (iid == IID_IClosable) return static_cast<IClosable*>(this);
    return nullptr;
  }
  void OnClose() override { device_.Reset(); }

 private:
  ComPtr<ID3D11Device> device_;
};

}  // namespace

HRESULT DeviceBehind(IDirect3DDevice* device, ComPtr<ID3D11Device>* d3d11) {
  auto* ours = device == nullptr ? nullptr : dynamic_cast<RuntimeDevice*>(device);
  if (ours == nullptr) return E_INVALIDARG;
  if (ours->IsClosed()) return RO_E_CLOSED;
  *d3d11 = ours->D3D11();
  return S_OK;
}

}  // namespace QuenlorEmulation

HRESULT CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice) {
  EMULATED_CALL("CreateDirect3D11DeviceFromDXGIDevice", dxgiDevice);
  if (graphicsDevice == nullptr) return E_POINTER;
  *graphicsDevice = nullptr;
  QuenlorEmulation::Device* device = QuenlorEmulation::Device::From(dxgiDevice);
  if (device == nullptr) return E_INVALIDARG;
  if (device->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  return QuenlorEmulation::NoThrow([&] {
    QuenlorNative::ComPtr<ID3D11Device> d3d11(static_cast<ID3D11Device*>(device));
    auto* wrapped = new QuenlorEmulation::RuntimeDevice(std::move(d3d11));
    *graphicsDevice = static_cast<QuenlorNative::WinRt::IDirect3DDevice*>(wrapped);
    return S_OK;
  });
}
