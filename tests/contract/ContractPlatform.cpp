/*
 * Tells Wine apart by an export of its ntdll, brackets a Media Foundation test between startup and
 * shutdown, and makes the Direct3D 11 device the contract tests run on.
 */
#include "tests/contract/ContractPlatform.h"

namespace QuenlorContract {

bool RunningOnWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void MediaFoundationTest::SetUp() {
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  started_ = true;
}

void MediaFoundationTest::TearDown() {
  // TearDown runs even when SetUp failed, so the flag keeps a shutdown from going unpaired.
  if (started_) {
    EXPECT_EQ(MFShutdown(), S_OK);
  }
}

ComPtr<ID3D11Device> CreateHardwareDevice() {
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  ComPtr<ID3D11Device> device;
  D3D_FEATURE_LEVEL level{};
  // Video support is given up on the second try. When both fail, the caller gets a null device and
  // a recorded failure.
  for (const UINT flags : {UINT{D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT},
                           UINT{D3D11_CREATE_DEVICE_BGRA_SUPPORT}}) {
    const HRESULT hr = D3D11CreateDevice(/*adapter=*/nullptr, D3D_DRIVER_TYPE_HARDWARE, /*software=*/nullptr, flags,
                                         levels, static_cast<UINT>(std::size(levels)), D3D11_SDK_VERSION,
                                         device.ReleaseAndGetAddressOf(), &level, /*context=*/nullptr);
    if (SUCCEEDED(hr)) return device;
  }
  ADD_FAILURE() << "no Direct3D 11 device on the first hardware adapter";
  return device;
}

}  // namespace QuenlorContract
