// Finding an H.264 encoder: hardware on the capture monitor's adapter first,
// then the other adapters, then any hardware encoder, then software.
#include <algorithm>
#include <memory>

#include "capture/MonitorOutput.h"
#include "engine/ActivationArray.h"
#include "engine/HardwareEncoderKey.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "platform/InterfaceIds.h"

namespace QuenlorNative {
namespace {

const MFT_REGISTER_TYPE_INFO kH264Output = {MFMediaType_Video, MFVideoFormat_H264};
// Hardware transforms the host registered for its own process
// (MFTRegisterLocal) are listed only with MFT_ENUM_FLAG_LOCALMFT, and then first.
constexpr UINT32 kHardwareFlags = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
// Without the hardware flag the enumeration leaves hardware encoders out, so the fallback does not
// go back to the ones that have just failed.
constexpr UINT32 kSoftwareFlags =
    MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
constexpr const wchar_t* kPreferredSoftwareName = L"Microsoft H.264 Video Encoder MFT";
constexpr const wchar_t* kDefaultHardwareName = L"Media Foundation hardware H.264 encoder";
constexpr const wchar_t* kDefaultSoftwareName = L"Microsoft Media Foundation H.264 encoder";

HRESULT AdapterDrivesMonitor(IDXGIAdapter1* adapter, HMONITOR monitor, bool* drivesMonitor) {
  if (drivesMonitor == nullptr) return E_POINTER;
  *drivesMonitor = false;
  if (adapter == nullptr || monitor == nullptr) return E_INVALIDARG;
  MonitorOutput shown;
  const HRESULT hr = FindMonitorOutput(adapter, monitor, &shown);
  if (hr == DXGI_ERROR_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  *drivesMonitor = true;
  return S_OK;
}

}  // namespace

MediaFoundationH264Encoder::MFTEnum2Function MediaFoundationH264Encoder::ResolveMFTEnum2() {
  HMODULE module = FindOrLoadMediaFoundation();
  if (module == nullptr) return nullptr;
  return ResolveExport<MFTEnum2Function>(module, "MFTEnum2");
}

HRESULT MediaFoundationH264Encoder::TryHardwareEncoders() {
  // Whether a step of the adapter-bound search failed (rather than finding
  // nothing): the encoder found without an adapter then has no device only
  // by that failure.
  bool adapterSearchFailed = false;
  if (ResolveMFTEnum2() == nullptr) {
    RecordFailure(L"Resolve MFTEnum2 for adapter-specific encoder enumeration",
                  HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  } else {
    ComPtr<IDXGIFactory1> factory;
    const HRESULT created = CreateDXGIFactory1(QUENLOR_IID_PPV_ARGS(factory));
    if (FAILED(created)) {
      RecordFailure(L"Create DXGI factory for hardware encoders", created);
      adapterSearchFailed = true;
    } else {
      const int passes = captureMonitor_ != nullptr ? 2 : 1;
      for (int pass = 1; pass <= passes; ++pass) {
        for (UINT index = 0;; ++index) {
          ComPtr<IDXGIAdapter1> adapter;
          const HRESULT enumerated = factory->EnumAdapters1(index, adapter.GetAddressOf());
          if (enumerated == DXGI_ERROR_NOT_FOUND) break;
          if (FAILED(enumerated)) {
            RecordFailure(L"Enumerate DXGI adapters for hardware encoders", enumerated);
            adapterSearchFailed = true;
            break;
          }
          DXGI_ADAPTER_DESC1 description{};
          const HRESULT described = adapter->GetDesc1(&description);
          if (FAILED(described)) {
            RecordFailure(L"Read DXGI adapter description", described);
            adapterSearchFailed = true;
            continue;
          }
          if ((description.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) continue;
          if (captureMonitor_ != nullptr) {
            bool drives = false;
            const HRESULT matched = AdapterDrivesMonitor(adapter.Get(), captureMonitor_, &drives);
            if (FAILED(matched)) {
              RecordFailure(L"Match DXGI adapter to capture monitor", matched,
                            std::wstring(L"adapter=") + description.Description);
              adapterSearchFailed = true;
              drives = false;
            }
            if (drives != (pass == 1)) continue;
          }
          const HRESULT tried = TryHardwareEncodersForAdapter(adapter.Get(), description.AdapterLuid);
          if (SUCCEEDED(tried)) return S_OK;
          if (tried != MF_E_TOPO_CODEC_NOT_FOUND) adapterSearchFailed = true;
        }
      }
    }
  }
  const HRESULT hr = TryHardwareEncodersWithoutAdapter();
  if (FAILED(hr)) return Fail(L"Enumerate hardware H.264 encoders", hr);
  // Kept if configuring a device already missed it.
  if (adapterSearchFailed) deviceMissedByFailure_ = true;
  return S_OK;
}

HRESULT MediaFoundationH264Encoder::TryHardwareEncodersForAdapter(IDXGIAdapter1* adapter, LUID adapterLuid) {
  const MFTEnum2Function enumerate = ResolveMFTEnum2();
  if (enumerate == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  ComPtr<IMFAttributes> attributes;
  HRESULT hr = mediaFoundation_.createAttributes(attributes.GetAddressOf(), /*initialSize=*/1);
  if (FAILED(hr)) {
    RecordFailure(L"Create adapter-specific MFT enumeration attributes", hr);
    return hr;
  }
  hr = attributes->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(&adapterLuid), sizeof(adapterLuid));
  if (FAILED(hr)) {
    RecordFailure(L"Set adapter LUID for MFT enumeration", hr);
    return hr;
  }
  Internal::ActivationArray activations;
  hr = enumerate(MFT_CATEGORY_VIDEO_ENCODER, kHardwareFlags, /*inputType=*/nullptr, &kH264Output, attributes.Get(),
                 activations.Receive(), activations.ReceiveCount());
  if (FAILED(hr)) {
    RecordFailure(L"Enumerate adapter-specific hardware H.264 encoders", hr);
    return hr;
  }
  return TryActivationList(activations, true, adapter);
}

HRESULT MediaFoundationH264Encoder::TryActivationList(const Internal::ActivationArray& activations,
                                                      bool hardwareAccelerated, IDXGIAdapter1* adapter) {
  if (activations.Count() == 0) return MF_E_TOPO_CODEC_NOT_FOUND;
  return TryEncoderActivations(activations.Items(), activations.Count(), hardwareAccelerated, adapter);
}

HRESULT MediaFoundationH264Encoder::TryHardwareEncodersWithoutAdapter() {
  Internal::ActivationArray activations;
  HRESULT hr = mediaFoundation_.enumerateTransforms(MFT_CATEGORY_VIDEO_ENCODER, kHardwareFlags, /*inputType=*/nullptr,
                                                    &kH264Output, activations.Receive(), activations.ReceiveCount());
  if (FAILED(hr)) {
    RecordFailure(L"Enumerate unrestricted hardware H.264 encoders", hr);
    return hr;
  }
  return TryActivationList(activations, true, nullptr);
}

HRESULT MediaFoundationH264Encoder::TrySoftwareEncoders() {
  HRESULT hr = TryMicrosoftSoftwareEncoder();
  if (SUCCEEDED(hr)) return S_OK;
  RecordFailure(L"Create preferred Microsoft software H.264 encoder", hr);
  Internal::ActivationArray activations;
  hr = mediaFoundation_.enumerateTransforms(MFT_CATEGORY_VIDEO_ENCODER, kSoftwareFlags, /*inputType=*/nullptr,
                                            &kH264Output, activations.Receive(), activations.ReceiveCount());
  if (FAILED(hr)) {
    RecordFailure(L"Enumerate software H.264 encoders", hr);
  } else {
    hr = TryActivationList(activations, false, nullptr);
  }
  return FAILED(hr) ? Fail(L"Create Media Foundation software H.264 encoder", hr) : hr;
}

HRESULT MediaFoundationH264Encoder::TryMicrosoftSoftwareEncoder() {
  ReleaseTransform();
  HRESULT hr = CoCreateInstance(CLSID_CMSH264EncoderMFT, /*outer=*/nullptr, CLSCTX_INPROC_SERVER,
                                QUENLOR_IID_PPV_ARGS(transform_));
  if (FAILED(hr)) return hr;
  hr = ConfigureTransform(transform_.Get(), false, nullptr);
  if (FAILED(hr)) {
    ReleaseTransform();
    return hr;
  }
  encoderName_ = kPreferredSoftwareName;
  hardwareEncoderIdentity_ = {};
  hardwareEncoder_ = false;
  return S_OK;
}

HRESULT MediaFoundationH264Encoder::TryEncoderActivations(IMFActivate* const* activations,
                                                          std::uint32_t activationCount, bool hardwareAccelerated,
                                                          IDXGIAdapter1* adapter) {
  HRESULT lastFailure = MF_E_TOPO_CODEC_NOT_FOUND;
  for (std::uint32_t index = 0; index < activationCount; ++index) {
    IMFActivate* activation = activations[index];
    if (activation == nullptr) {
      RecordFailure(
          L"Validate enumerated H.264 encoder activation", E_POINTER,
          L"activationIndex=" + std::to_wstring(index) + L", activationCount=" + std::to_wstring(activationCount));
      continue;
    }
    std::wstring name = GetActivationName(activation);
    if (name.empty()) name = hardwareAccelerated ? kDefaultHardwareName : kDefaultSoftwareName;
    Internal::HardwareEncoderIdentity identity;
    if (hardwareAccelerated) {
      identity = Internal::IdentifyHardwareEncoder(name, activation, adapter);
      if (std::any_of(failedHardwareEncoders_.begin(), failedHardwareEncoders_.end(),
                      [&identity](const Internal::HardwareEncoderIdentity& failed) {
                        return Internal::CoversHardwareEncoder(failed, identity);
                      })) {
        continue;
      }
    }
    const HRESULT configured = ConfigureActivation(activation, hardwareAccelerated, adapter);
    if (SUCCEEDED(configured)) {
      encoderName_ = name;
      if (hardwareAccelerated && adapter != nullptr) {
        DXGI_ADAPTER_DESC1 description{};
        const HRESULT described = adapter->GetDesc1(&description);
        if (SUCCEEDED(described)) {
          encoderName_ += std::wstring(L" [") + description.Description + L"]";
          adapter_.description = description.Description;
          adapter_.vendorId = description.VendorId;
          adapter_.deviceId = description.DeviceId;
        } else {
          RecordFailure(L"Read active hardware encoder adapter description", described, L"encoder=" + name);
        }
      }
      hardwareEncoderIdentity_ = identity;
      hardwareEncoder_ = hardwareAccelerated;
      return S_OK;
    }
    std::wstring context = L"encoder=" + name;
    if (adapter != nullptr) {
      DXGI_ADAPTER_DESC1 description{};
      const HRESULT described = adapter->GetDesc1(&description);
      if (SUCCEEDED(described)) {
        context += std::wstring(L", adapter=") + description.Description;
      } else {
        RecordFailure(L"Read failed encoder candidate adapter description", described, L"encoder=" + name);
      }
    }
    RecordFailure(L"Configure H.264 encoder candidate", configured, context);
    lastFailure = configured;
    const HRESULT shutdown = activation->ShutdownObject();
    if (FAILED(shutdown)) RecordFailure(L"Shut down failed H.264 encoder candidate", shutdown, context);
  }
  return lastFailure;
}

HRESULT MediaFoundationH264Encoder::ConfigureActivation(IMFActivate* activation, bool hardwareAccelerated,
                                                        IDXGIAdapter1* adapter) {
  ReleaseTransform();
  HRESULT hr = activation->ActivateObject(QUENLOR_IID_PPV_ARGS(transform_));
  if (FAILED(hr)) return Fail(L"Activate H.264 encoder MFT", hr);
  hr = ConfigureTransform(transform_.Get(), hardwareAccelerated, adapter);
  if (FAILED(hr)) {
    Fail(L"Configure H.264 encoder MFT", hr);
    ReleaseTransform();
    return hr;
  }
  activation_ = activation;
  return S_OK;
}

std::wstring MediaFoundationH264Encoder::GetActivationName(IMFActivate* activation) {
  LPWSTR name = nullptr;
  UINT32 length = 0;
  const HRESULT hr = activation->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length);
  // Freed however this ends, also when the copy below runs out of memory.
  struct TaskMemoryFree {
    void operator()(wchar_t* memory) const { CoTaskMemFree(memory); }
  };
  const std::unique_ptr<wchar_t, TaskMemoryFree> owned(name);
  std::wstring result;
  if (FAILED(hr)) {
    RecordFailure(L"Read H.264 encoder friendly name", hr);
  } else if (name == nullptr) {
    RecordFailure(L"Validate H.264 encoder friendly name", E_UNEXPECTED);
  } else {
    result.assign(name, length);
  }
  return result;
}

}  // namespace QuenlorNative
