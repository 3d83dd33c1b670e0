// A Direct3D 11 aware hardware transform gets a device of its own adapter,
// shared through a DXGI device manager, and the GPU converter is set up on
// that device so that frames reach the encoder as NV12 surfaces.
#include <cwchar>
#include <iterator>

#include "engine/MediaFoundationH264Encoder.h"
#include "platform/InterfaceIds.h"

namespace QuenlorNative {
namespace {

using MFCreateDXGIDeviceManagerFunction = HRESULT(WINAPI*)(UINT* resetToken, IMFDXGIDeviceManager** manager);

// Looked up on every call: the module is never unloaded, so the lookup is
// cheap, and a system without the export simply gets no device manager.
MFCreateDXGIDeviceManagerFunction ResolveMFCreateDXGIDeviceManager() {
  HMODULE module = FindOrLoadMediaFoundation();
  if (module == nullptr) return nullptr;
  return ResolveExport<MFCreateDXGIDeviceManagerFunction>(module, "MFCreateDXGIDeviceManager");
}

constexpr D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3};
constexpr UINT kVideoDeviceFlags = D3D11_CREATE_DEVICE_VIDEO_SUPPORT | D3D11_CREATE_DEVICE_BGRA_SUPPORT;

HRESULT CreateVideoDevice(IDXGIAdapter1* adapter, const D3D_FEATURE_LEVEL* levels, UINT levelCount,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* obtained) {
  return D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, /*software=*/nullptr, kVideoDeviceFlags, levels,
                           levelCount, D3D11_SDK_VERSION, device, obtained, /*immediateContext=*/nullptr);
}

}  // namespace

void MediaFoundationH264Encoder::ConfigureGpuConversion(IMFTransform* transform, IDXGIAdapter1* adapter) {
  const HRESULT managed = ConfigureD3D11Manager(transform, adapter);
  if (FAILED(managed) || d3dDevice_ == nullptr) {
    gpuInitResult_ = managed;
    if (FAILED(managed)) {
      RecordFailure(L"Configure H.264 encoder D3D11 device manager", managed);
      deviceMissedByFailure_ = true;
    }
    return;
  }
  gpuInitResult_ =
      gpuConverter_.Initialize(d3dDevice_.Get(), width_, height_, frameRateNumerator_, frameRateDenominator_);
  gpuConversionEnabled_ = SUCCEEDED(gpuInitResult_);
  if (!gpuConversionEnabled_) {
    SetComponentError(L"Initialize D3D11 BGRA-to-NV12 converter", gpuConverter_.LastError().Operation(),
                      gpuInitResult_);
  } else if (gpuConverter_.LastError().Operation() != nullptr) {
    RecordFailure(gpuConverter_.LastError().Operation(), gpuConverter_.LastError().Result(),
                  L"component=D3D11 BGRA-to-NV12 converter, fallback succeeded");
  }
}

HRESULT MediaFoundationH264Encoder::ConfigureD3D11Manager(IMFTransform* transform, IDXGIAdapter1* adapter) {
  ComPtr<IMFAttributes> attributes;
  HRESULT hr = transform->GetAttributes(attributes.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Get H.264 encoder D3D11 attributes", hr);
  UINT32 aware = 0;
  hr = attributes->GetUINT32(MF_SA_D3D11_AWARE, &aware);
  if (hr == MF_E_ATTRIBUTENOTFOUND) return S_FALSE;
  if (FAILED(hr)) return Fail(L"Read MF_SA_D3D11_AWARE attribute", hr);
  if (aware == 0) return S_FALSE;
  const MFCreateDXGIDeviceManagerFunction createManager = ResolveMFCreateDXGIDeviceManager();
  if (createManager == nullptr) return S_FALSE;

  D3D_FEATURE_LEVEL level{};
  hr = CreateVideoDevice(adapter, kFeatureLevels, static_cast<UINT>(std::size(kFeatureLevels)),
                         d3dDevice_.ReleaseAndGetAddressOf(), &level);
  if (hr == E_INVALIDARG) {
    // A runtime that predates level 11.1 refuses the whole list.
    RecordFailure(L"Create D3D11 video device with feature level 11.1", hr);
    hr = CreateVideoDevice(adapter, kFeatureLevels + 1, static_cast<UINT>(std::size(kFeatureLevels)) - 1,
                           d3dDevice_.ReleaseAndGetAddressOf(), &level);
  }
  if (FAILED(hr)) {
    d3dDevice_.Reset();
    return Fail(L"Create D3D11 video device", hr);
  }
  adapter_.featureLevel = static_cast<std::uint32_t>(level);

  if (adapter != nullptr) {
    DXGI_ADAPTER_DESC1 description{};
    const HRESULT described = adapter->GetDesc1(&description);
    if (FAILED(described)) {
      RecordFailure(L"Read selected D3D11 adapter description", described);
    } else {
      adapter_.description.assign(description.Description,
                                  wcsnlen(description.Description, std::size(description.Description)));
      adapter_.vendorId = description.VendorId;
      adapter_.deviceId = description.DeviceId;
    }
  }

  // The transform's worker threads, the converter and capture share the device.
  ComPtr<ID3D10Multithread> multithread;
  hr = d3dDevice_.As(&multithread);
  if (FAILED(hr)) {
    d3dDevice_.Reset();
    return Fail(L"Enable D3D11 multithread protection", hr);
  }
  multithread->SetMultithreadProtected(TRUE);

  // From here a failure leaves neither a manager nor a device behind.
  auto dropDevice = [this] {
    dxgiDeviceManager_.Reset();
    d3dDevice_.Reset();
  };
  UINT resetToken = 0;
  hr = createManager(&resetToken, dxgiDeviceManager_.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    dropDevice();
    return Fail(L"Create Media Foundation DXGI device manager", hr);
  }
  hr = dxgiDeviceManager_->ResetDevice(d3dDevice_.Get(), resetToken);
  if (FAILED(hr)) {
    dropDevice();
    return Fail(L"Reset Media Foundation DXGI device manager", hr);
  }
  hr = transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(dxgiDeviceManager_.Get()));
  if (FAILED(hr)) {
    dropDevice();
    return Fail(L"Attach D3D11 device manager to H.264 encoder", hr);
  }
  return S_OK;
}

}  // namespace QuenlorNative
