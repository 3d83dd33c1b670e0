#include "capture/WinRtEntryPoints.h"

namespace QuenlorNative {
namespace {

WinRtEntryPoints ResolveEntryPoints() {
  WinRtEntryPoints entries;
  if (HMODULE combase = FindOrLoadModule(L"combase.dll")) {
    entries.roGetActivationFactory =
        ResolveExport<WinRt::RoGetActivationFactoryFunction>(combase, "RoGetActivationFactory");
    entries.roInitialize = ResolveExport<WinRt::RoInitializeFunction>(combase, "RoInitialize");
    entries.roUninitialize = ResolveExport<WinRt::RoUninitializeFunction>(combase, "RoUninitialize");
    entries.windowsCreateString = ResolveExport<WinRt::WindowsCreateStringFunction>(combase, "WindowsCreateString");
    entries.windowsDeleteString = ResolveExport<WinRt::WindowsDeleteStringFunction>(combase, "WindowsDeleteString");
  }
  if (HMODULE d3d11 = FindOrLoadModule(L"d3d11.dll")) {
    entries.createDirect3D11DeviceFromDXGIDevice = ResolveExport<WinRt::CreateDirect3D11DeviceFromDXGIDeviceFunction>(
        d3d11, "CreateDirect3D11DeviceFromDXGIDevice");
  }
  return entries;
}

}  // namespace

const WinRtEntryPoints& GetWinRtEntryPoints() {
  static const WinRtEntryPoints entries = ResolveEntryPoints();
  return entries;
}

}  // namespace QuenlorNative
