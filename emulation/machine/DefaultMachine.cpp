#include <algorithm>

#include "emulation/com/Win32.h"
#include "emulation/d3dcompiler/D3DCompiler.h"
#include "emulation/dxgi/Dxgi.h"
#include "emulation/machine/MachineDescription.h"
#include "emulation/mf/DxgiInterfaces.h"
#include "emulation/mf/Functions.h"
#include "emulation/mf/Transform.h"
#include "emulation/winrt/WinRt.h"

namespace QuenlorEmulation {

MachineDescription MachineDescription::SoftwareOnly() {
  MachineDescription machine;

  AdapterDescription basicRender;
  basicRender.description = L"Microsoft Basic Render Driver";
  basicRender.vendorId = 0x1414;
  basicRender.deviceId = 0x008C;
  basicRender.luid = LUID{0x0000D1A5, 0};
  basicRender.flags = DXGI_ADAPTER_FLAG_SOFTWARE;
  MonitorDescription monitor;
  monitor.deviceName = L"\\\\.\\DISPLAY1";
  basicRender.outputs.push_back(monitor);
  machine.adapters.push_back(basicRender);

  EncoderDescription softwareEncoder;
  softwareEncoder.friendlyName = L"H264 Encoder MFT";
  softwareEncoder.clsid = CLSID_CMSH264EncoderMFT;
  softwareEncoder.createdByClsid = true;
  machine.encoders.push_back(softwareEncoder);

  machine.modules.push_back({L"mfplat.dll",
                             {{"MFStartup", AsExport(&MFStartup)},
                              {"MFShutdown", AsExport(&MFShutdown)},
                              {"MFCreateAttributes", AsExport(&MFCreateAttributes)},
                              {"MFCreateMediaType", AsExport(&MFCreateMediaType)},
                              {"MFCreateSample", AsExport(&MFCreateSample)},
                              {"MFCreateTrackedSample", AsExport(&MFCreateTrackedSample)},
                              {"MFCreateMemoryBuffer", AsExport(&MFCreateMemoryBuffer)},
                              {"MFCreateAlignedMemoryBuffer", AsExport(&MFCreateAlignedMemoryBuffer)},
                              {"MFCreateMediaEvent", AsExport(&MFCreateMediaEvent)},
                              {"MFCreateEventQueue", AsExport(&MFCreateEventQueue)},
                              {"MFTEnumEx", AsExport(&MFTEnumEx)},
                              {"MFTEnum2", AsExport(&MFTEnum2)},
                              {"MFCreateDXGIDeviceManager", AsExport(&MFCreateDXGIDeviceManager)},
                              {"MFCreateDXGISurfaceBuffer", AsExport(&MFCreateDXGISurfaceBuffer)}},
                             true});
  machine.modules.push_back({L"ntdll.dll", {{"RtlGetVersion", AsExport(&RtlGetVersion)}}, true});
  machine.modules.push_back({L"combase.dll",
                             {{"RoInitialize", AsExport(&RoInitialize)},
                              {"RoUninitialize", AsExport(&RoUninitialize)},
                              {"RoGetActivationFactory", AsExport(&RoGetActivationFactory)},
                              {"WindowsCreateString", AsExport(&WindowsCreateString)},
                              {"WindowsDeleteString", AsExport(&WindowsDeleteString)}},
                             true});
  machine.modules.push_back(
      {L"d3d11.dll",
       {{"CreateDirect3D11DeviceFromDXGIDevice", AsExport(&CreateDirect3D11DeviceFromDXGIDevice)}},
       true});
  // The shader compiler is loaded on demand; a test removes it to take it away.
  machine.modules.push_back({L"d3dcompiler_47.dll", {{"D3DCompile", AsExport(&D3DCompile)}}, false});
  return machine;
}

ModuleDescription* MachineDescription::FindModule(const std::wstring& name) {
  for (ModuleDescription& module : modules) {
    if (module.name == name) return &module;
  }
  return nullptr;
}

bool MachineDescription::RemoveModule(const std::wstring& name) {
  const auto removed = std::remove_if(modules.begin(), modules.end(),
                                      [&](const ModuleDescription& module) { return module.name == name; });
  const bool found = removed != modules.end();
  modules.erase(removed, modules.end());
  return found;
}

bool MachineDescription::RemoveExport(const std::wstring& module, const std::string& exportName) {
  ModuleDescription* found = FindModule(module);
  if (found == nullptr) return false;
  auto& exports = found->exports;
  const auto removed =
      std::remove_if(exports.begin(), exports.end(), [&](const auto& entry) { return entry.first == exportName; });
  const bool any = removed != exports.end();
  exports.erase(removed, exports.end());
  return any;
}

}  // namespace QuenlorEmulation
