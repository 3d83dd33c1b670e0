// The interface id of each interface the system queries or creates by id,
// tied to its type once, here: ComPtr::As and QUENLOR_IID_PPV_ARGS take the
// id from the type, as __uuidof does for the SDK's IID_PPV_ARGS, on both
// platforms. An interface missing here fails to compile where it is used.
#pragma once

#include "platform/ComPtr.h"
#include "platform/Platform.h"
#include "platform/WinRtCapture.h"

// Names the id IID_<Interface> (WinRt::IID_<Interface> for the Runtime's).
#define QUENLOR_INTERFACE_ID(Interface)                 \
  template <>                                           \
  struct InterfaceIdOf<Interface> {                     \
    static const IID& Get() { return IID_##Interface; } \
  };
#define QUENLOR_RUNTIME_INTERFACE_ID(Interface)                \
  template <>                                                  \
  struct InterfaceIdOf<WinRt::Interface> {                     \
    static const IID& Get() { return WinRt::IID_##Interface; } \
  };

namespace QuenlorNative {

QUENLOR_INTERFACE_ID(IUnknown)

// Media Foundation
QUENLOR_INTERFACE_ID(ICodecAPI)
QUENLOR_INTERFACE_ID(IMF2DBuffer)
QUENLOR_INTERFACE_ID(IMFAttributes)
QUENLOR_INTERFACE_ID(IMFMediaEventGenerator)
QUENLOR_INTERFACE_ID(IMFSample)
QUENLOR_INTERFACE_ID(IMFShutdown)
QUENLOR_INTERFACE_ID(IMFTransform)

// DXGI and Direct3D 11
QUENLOR_INTERFACE_ID(ID3D10Multithread)
QUENLOR_INTERFACE_ID(ID3D11Texture2D)
QUENLOR_INTERFACE_ID(ID3D11VideoContext)
QUENLOR_INTERFACE_ID(ID3D11VideoDevice)
QUENLOR_INTERFACE_ID(IDXGIDevice)
QUENLOR_INTERFACE_ID(IDXGIFactory1)
QUENLOR_INTERFACE_ID(IDXGIOutput1)
QUENLOR_INTERFACE_ID(IDXGIOutput5)
QUENLOR_INTERFACE_ID(IDXGIOutput6)
QUENLOR_INTERFACE_ID(IDXGISurface1)

// Windows Graphics Capture
QUENLOR_RUNTIME_INTERFACE_ID(IClosable)
QUENLOR_RUNTIME_INTERFACE_ID(IDirect3D11CaptureFramePool)
QUENLOR_RUNTIME_INTERFACE_ID(IDirect3D11CaptureFramePoolStatics2)
QUENLOR_RUNTIME_INTERFACE_ID(IDirect3DDevice)
QUENLOR_RUNTIME_INTERFACE_ID(IDirect3DDxgiInterfaceAccess)
QUENLOR_RUNTIME_INTERFACE_ID(IGraphicsCaptureItem)
QUENLOR_RUNTIME_INTERFACE_ID(IGraphicsCaptureItemInterop)
QUENLOR_RUNTIME_INTERFACE_ID(IGraphicsCaptureSession2)
QUENLOR_RUNTIME_INTERFACE_ID(IGraphicsCaptureSession3)
QUENLOR_RUNTIME_INTERFACE_ID(IGraphicsCaptureSessionStatics)

}  // namespace QuenlorNative

#undef QUENLOR_INTERFACE_ID
#undef QUENLOR_RUNTIME_INTERFACE_ID
