// The newer DXGI output interfaces: IDXGIOutput1 and IDXGIOutput5 for
// Desktop Duplication, IDXGIOutput6 for the colour description, and the
// duplication session with the resources it hands out.
#pragma once

#include "emulation/dxgi/Dxgi.h"

// These types extend the basic output step by step up to IDXGIOutput6, which adds the colour
// description. A duplication session starts from DuplicateOutput or DuplicateOutput1; the caller
// then alternates AcquireNextFrame and ReleaseFrame on it, and gets each desktop image as an
// IDXGIResource with a frame description beside it.
extern const IID IID_IDXGIOutput1;
extern const IID IID_IDXGIOutput2;
extern const IID IID_IDXGIOutput3;
extern const IID IID_IDXGIOutput4;
extern const IID IID_IDXGIOutput5;
extern const IID IID_IDXGIOutput6;
extern const IID IID_IDXGIOutputDuplication;
extern const IID IID_IDXGIDeviceSubObject;
extern const IID IID_IDXGIResource;
extern const IID IID_IDXGISurface;
extern const IID IID_IDXGISurface1;

// Two views of the same 64 bits, low half first: LowPart 5 with HighPart 1 reads as QuadPart
// 4294967301.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};

enum DXGI_COLOR_SPACE_TYPE : UINT {
  DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 = 0,
  DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 = 1,
  DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 = 12,
};

// Starts with the same fields as DXGI_OUTPUT_DESC, but is a separate type, so code filling both
// must set the shared fields twice.
struct DXGI_OUTPUT_DESC1 {
  WCHAR DeviceName[32];
  RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
  UINT BitsPerColor;
  DXGI_COLOR_SPACE_TYPE ColorSpace;
  // Each primary and the white point is a chromaticity pair, x at index 0 and y at index 1.
  float RedPrimary[2];
  float GreenPrimary[2];
  float BluePrimary[2];
  float WhitePoint[2];
  float MinLuminance;
  // Luminances are in nits.
  float MaxLuminance;
  float MaxFullFrameLuminance;
};

enum DXGI_MODE_SCANLINE_ORDER : UINT {
  DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0,
  DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE = 1,
};

enum DXGI_MODE_SCALING : UINT {
  DXGI_MODE_SCALING_UNSPECIFIED = 0,
};

struct DXGI_MODE_DESC {
  UINT Width;
  UINT Height;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format;
  DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
  DXGI_MODE_SCALING Scaling;
};

struct DXGI_OUTDUPL_DESC {
  DXGI_MODE_DESC ModeDesc;
  DXGI_MODE_ROTATION Rotation;
  BOOL DesktopImageInSystemMemory;
};

struct DXGI_OUTDUPL_POINTER_POSITION {
  POINT Position;
  BOOL Visible;
};

struct DXGI_OUTDUPL_FRAME_INFO {
  LARGE_INTEGER LastPresentTime;
  LARGE_INTEGER LastMouseUpdateTime;
  UINT AccumulatedFrames;
  BOOL RectsCoalesced;
  BOOL ProtectedContentMaskedOut;
  DXGI_OUTDUPL_POINTER_POSITION PointerPosition;
  UINT TotalMetadataBufferSize;
  UINT PointerShapeBufferSize;
};

struct IDXGIDeviceSubObject : IDXGIObject {};
struct IDXGIResource : IDXGIDeviceSubObject {};
struct IDXGISurface : IDXGIDeviceSubObject {};

// A device context from GetDC has to be given back with ReleaseDC before the surface is used by
// Direct3D again.
struct IDXGISurface1 : IDXGISurface {
  virtual HRESULT STDMETHODCALLTYPE GetDC(BOOL discard, HDC* dc) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseDC(RECT* dirtyRect) = 0;
};

struct IDXGIOutputDuplication : IDXGIObject {
  virtual void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) = 0;
  // A successful call holds the frame until ReleaseFrame, which must come before the next acquire.
  virtual HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutInMilliseconds, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                                     IDXGIResource** desktopResource) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseFrame() = 0;
};

struct IDXGIOutput1 : IDXGIOutput {
  virtual HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) = 0;
};
// Levels 2 to 4 add no methods here, yet stay separate types so that each has its own IID and a
// machine can support the chain up to a chosen level.
struct IDXGIOutput2 : IDXGIOutput1 {};
struct IDXGIOutput3 : IDXGIOutput2 {};
struct IDXGIOutput4 : IDXGIOutput3 {};

struct IDXGIOutput5 : IDXGIOutput4 {
  // The caller lists the pixel formats it can take, whereas DuplicateOutput has no such list.
  virtual HRESULT STDMETHODCALLTYPE DuplicateOutput1(IUnknown* device, UINT flags, UINT supportedFormatsCount,
                                                     const DXGI_FORMAT* supportedFormats,
                                                     IDXGIOutputDuplication** duplication) = 0;
};

struct IDXGIOutput6 : IDXGIOutput5 {
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_OUTPUT_DESC1* desc) = 0;
};
