// The Windows Runtime functions that Graphics Capture needs, looked up at
// run time: a system without them (or without Graphics Capture) still
// encodes, through Desktop Duplication.
#pragma once

#include "platform/Platform.h"
#include "platform/WinRtCapture.h"

namespace QuenlorNative {

struct WinRtEntryPoints {
  // From combase.dll.
  WinRt::RoGetActivationFactoryFunction roGetActivationFactory = nullptr;
  WinRt::RoInitializeFunction roInitialize = nullptr;
  WinRt::RoUninitializeFunction roUninitialize = nullptr;
  WinRt::WindowsCreateStringFunction windowsCreateString = nullptr;
  WinRt::WindowsDeleteStringFunction windowsDeleteString = nullptr;
  // From d3d11.dll.
  WinRt::CreateDirect3D11DeviceFromDXGIDeviceFunction createDirect3D11DeviceFromDXGIDevice = nullptr;

  bool IsComplete() const {
    return roGetActivationFactory != nullptr && roInitialize != nullptr && roUninitialize != nullptr &&
           windowsCreateString != nullptr && windowsDeleteString != nullptr &&
           createDirect3D11DeviceFromDXGIDevice != nullptr;
  }
};

// Resolved once per process, on first use, safely against threads starting
// at once; whatever it found (a missing entry stays null) lasts for the
// life of the process.
const WinRtEntryPoints& GetWinRtEntryPoints();

}  // namespace QuenlorNative
