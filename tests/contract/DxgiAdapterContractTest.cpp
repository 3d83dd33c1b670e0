// DXGI as encoder selection walks it: adapters from index 0 until
// DXGI_ERROR_NOT_FOUND, their outputs the same way, and a device made on a
// chosen adapter.
#include <cwchar>

#include "tests/contract/ContractPlatform.h"

namespace QuenlorContract {
namespace {

TEST(DxgiAdapterContract, AdaptersAndOutputsEndWithNotFound) {
  ComPtr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  UINT adapters = 0;
  UINT outputs = 0;
  for (;; ++adapters) {
    ComPtr<IDXGIAdapter1> adapter;
    const HRESULT hr = factory->EnumAdapters1(adapters, adapter.GetAddressOf());
    if (hr == DXGI_ERROR_NOT_FOUND) {
      EXPECT_EQ(adapter.Get(), nullptr);
      break;
    }
    ASSERT_EQ(hr, S_OK);
    DXGI_ADAPTER_DESC1 description{};
    ASSERT_EQ(adapter->GetDesc1(&description), S_OK);
    EXPECT_GT(std::wcslen(description.Description), 0u);
    for (UINT index = 0;; ++index) {
      ComPtr<IDXGIOutput> output;
      const HRESULT enumerated = adapter->EnumOutputs(index, output.GetAddressOf());
      if (enumerated == DXGI_ERROR_NOT_FOUND) break;
      ASSERT_EQ(enumerated, S_OK);
      DXGI_OUTPUT_DESC outputDescription{};
      ASSERT_EQ(output->GetDesc(&outputDescription), S_OK);
      EXPECT_NE(outputDescription.Monitor, nullptr) << "an output names the monitor it drives";
      ++outputs;
    }
  }
  EXPECT_GE(adapters, 1u);
  EXPECT_GE(outputs, 1u);
}

ComPtr<IDXGIAdapter1> FirstAdapter() {
  ComPtr<IDXGIFactory1> factory;
  EXPECT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter1> adapter;
  if (factory != nullptr) {
    EXPECT_EQ(factory->EnumAdapters1(0, adapter.GetAddressOf()), S_OK);
  }
  return adapter;
}

constexpr D3D_FEATURE_LEVEL kLevel = D3D_FEATURE_LEVEL_10_0;

TEST(DxgiAdapterContract, AGivenAdapterRefusesAHardwareDriverType) {
  ComPtr<IDXGIAdapter1> adapter = FirstAdapter();
  ASSERT_NE(adapter.Get(), nullptr);
  ComPtr<ID3D11Device> device;
  const HRESULT hr =
      D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, &kLevel, 1,
                        D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    QUENLOR_SKIP_ON_WINE(
        "D3D11CreateDevice takes an adapter with D3D_DRIVER_TYPE_HARDWARE, where Microsoft's page "
        "says a given adapter needs D3D_DRIVER_TYPE_UNKNOWN and the call fails with E_INVALIDARG");
  }
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(device.Get(), nullptr);
}

TEST(DxgiAdapterContract, ADeviceOnAGivenAdapterBelongsToIt) {
  ComPtr<IDXGIAdapter1> adapter = FirstAdapter();
  ASSERT_NE(adapter.Get(), nullptr);
  ComPtr<ID3D11Device> device;
  ASSERT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                              &kLevel, 1, D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, nullptr),
            S_OK);
  // The device answers for the adapter it was made on.
  ComPtr<IDXGIDevice> dxgiDevice;
  ASSERT_EQ(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(dxgiDevice.GetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter> deviceAdapter;
  ASSERT_EQ(dxgiDevice->GetAdapter(deviceAdapter.GetAddressOf()), S_OK);
  ComPtr<IDXGIAdapter1> deviceAdapter1;
  ASSERT_EQ(deviceAdapter->QueryInterface(IID_IDXGIAdapter1, reinterpret_cast<void**>(deviceAdapter1.GetAddressOf())),
            S_OK);
  DXGI_ADAPTER_DESC1 chosen{};
  DXGI_ADAPTER_DESC1 reported{};
  ASSERT_EQ(adapter->GetDesc1(&chosen), S_OK);
  ASSERT_EQ(deviceAdapter1->GetDesc1(&reported), S_OK);
  EXPECT_EQ(reported.AdapterLuid.LowPart, chosen.AdapterLuid.LowPart);
  EXPECT_EQ(reported.AdapterLuid.HighPart, chosen.AdapterLuid.HighPart);
}

}  // namespace
}  // namespace QuenlorContract
