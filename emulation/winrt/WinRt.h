// The Windows Runtime base of the emulated platform: IInspectable, HSTRING,
// apartments, activation factories and the combase.dll string functions.
// The capture interfaces themselves are the system's own declarations
// (platform/WinRtCapture.h); this is what the SDK would give it.
#pragma once

#include "emulation/com/Unknown.h"
#include "emulation/dxgi/Dxgi.h"

using boolean = unsigned char;

extern const IID IID_IInspectable;

struct HSTRING__;
using HSTRING = HSTRING__*;

enum TrustLevel {
  BaseTrust = 0,
  PartialTrust = 1,
  FullTrust = 2,
};

struct IInspectable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* iidCount, IID** iids) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) = 0;

 protected:
  ~IInspectable() = default;
};

struct EventRegistrationToken {
  INT64 value;
};

enum RO_INIT_TYPE {
  RO_INIT_SINGLETHREADED = 0,
  RO_INIT_MULTITHREADED = 1,
};

constexpr HRESULT RO_E_CLOSED = static_cast<HRESULT>(0x80000013u);
constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000Eu);

// Exported by combase.dll; the system looks them up at run time. An
// apartment entered here is the thread's COM apartment too.
HRESULT RoInitialize(RO_INIT_TYPE initType);
void RoUninitialize();
HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory);
HRESULT WindowsCreateString(LPCWSTR sourceString, UINT32 length, HSTRING* string);
HRESULT WindowsDeleteString(HSTRING string);

// Exported by d3d11.dll: wraps a DXGI device as a Windows Runtime
// IDirect3DDevice, answered as IInspectable.
HRESULT CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* dxgiDevice, IInspectable** graphicsDevice);
