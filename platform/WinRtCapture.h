// The Windows Runtime interfaces of Windows Graphics Capture, as the system
// reaches them: raw ABI interfaces, one declaration for both builds. The
// Windows SDK of a cross-compiler ships only the Runtime's base (IInspectable,
// HSTRING, RO_INIT_TYPE, EventRegistrationToken); the capture interfaces,
// their identifiers and the entry-point types are ours, laid out slot for slot
// as the Runtime's metadata defines them, so that the same vtables work
// against the real classes.
#pragma once

#include "platform/Platform.h"

#if defined(_WIN32)
#include <eventtoken.h>
#include <inspectable.h>
#include <roapi.h>
#endif

namespace QuenlorNative::WinRt {

// Entry points looked up at run time: the first five in combase.dll,
// the last in d3d11.dll.
using RoInitializeFunction = HRESULT(WINAPI*)(RO_INIT_TYPE initType);
using RoUninitializeFunction = void(WINAPI*)();
using RoGetActivationFactoryFunction = HRESULT(WINAPI*)(HSTRING activatableClassId, REFIID iid, void** factory);
using WindowsCreateStringFunction = HRESULT(WINAPI*)(LPCWSTR sourceString, UINT32 length, HSTRING* string);
using WindowsDeleteStringFunction = HRESULT(WINAPI*)(HSTRING string);
// The device comes back as the Runtime's IDirect3DDevice behind IInspectable.
using CreateDirect3D11DeviceFromDXGIDeviceFunction = HRESULT(WINAPI*)(IDXGIDevice* dxgiDevice,
                                                                      IInspectable** graphicsDevice);

// Runtime class names for RoGetActivationFactory.
inline constexpr wchar_t kGraphicsCaptureSessionClass[] = L"Windows.Graphics.Capture.GraphicsCaptureSession";
inline constexpr wchar_t kGraphicsCaptureItemClass[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";
inline constexpr wchar_t kDirect3D11CaptureFramePoolClass[] = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";

// Windows.Graphics.SizeInt32.
struct SizeInt32 {
  INT32 Width;
  INT32 Height;
};

// Windows.Foundation.TimeSpan: 100 ns units.
struct TimeSpan {
  INT64 Duration;
};

// Windows.Graphics.DirectX.DirectXPixelFormat (the values of DXGI_FORMAT);
// only the two capture formats are named.
enum DirectXPixelFormat : INT32 {
  DirectXPixelFormat_R16G16B16A16Float = 10,
  DirectXPixelFormat_B8G8R8A8UIntNormalized = 87,
};

struct Direct3DMultisampleDescription {
  INT32 Count;
  INT32 Quality;
};

// Laid out as DXGI_SURFACE_DESC: the size comes first, then the format.
struct Direct3DSurfaceDescription {
  INT32 Width;
  INT32 Height;
  DirectXPixelFormat Format;
  Direct3DMultisampleDescription MultisampleDescription;
};

// The frame pool's delegate and the dispatcher queue are passed only as
// pointers (the system polls for frames), so they stay opaque.
struct FramePoolFrameArrivedHandler;  // TypedEventHandler<Direct3D11CaptureFramePool, IInspectable>
struct IDispatcherQueue;              // Windows.System.IDispatcherQueue

struct IGraphicsCaptureItem;

// TypedEventHandler<GraphicsCaptureItem, IInspectable>, the delegate of the
// item's Closed event. A parameterised interface has the identifier that the
// Runtime derives from its signature (a name-based UUID of
// "pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};rc(Windows.Graphics.
// Capture.GraphicsCaptureItem;{79c3f95b-...});cinterface(IInspectable))").
inline constexpr IID IID_ItemClosedHandler = {
    0xe9c610c0, 0xa68c, 0x5bd9, {0x80, 0x21, 0x85, 0x89, 0x34, 0x6e, 0xee, 0xe2}};
struct ItemClosedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IGraphicsCaptureItem* sender, IInspectable* args) = 0;
};

// IAgileObject: a delegate that answers it is called on whatever thread
// raises the event, instead of being marshalled to the apartment that
// registered it (which, for a host's UI thread, would need a message loop).
inline constexpr IID IID_IAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Windows.Foundation.IClosable
inline constexpr IID IID_IClosable = {0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
struct IClosable : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice
inline constexpr IID IID_IDirect3DDevice = {
    0xa37624ab, 0x8d5f, 0x4650, {0x9d, 0x3e, 0x9e, 0xae, 0x3d, 0x9b, 0xc6, 0x70}};
struct IDirect3DDevice : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface
inline constexpr IID IID_IDirect3DSurface = {
    0x0bf4a146, 0x13c1, 0x4694, {0xbe, 0xe3, 0x7a, 0xbf, 0x15, 0xea, 0xf5, 0x86}};
struct IDirect3DSurface : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Description(Direct3DSurfaceDescription* value) = 0;
};

// The COM side of a Runtime Direct3D object: the DXGI or Direct3D 11
// interface behind it.
inline constexpr IID IID_IDirect3DDxgiInterfaceAccess = {
    0xa9b3d012, 0x3df2, 0x4ee3, {0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1}};
struct IDirect3DDxgiInterfaceAccess : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureItem
inline constexpr IID IID_IGraphicsCaptureItem = {
    0x79c3f95b, 0x31f7, 0x4ec2, {0xa4, 0x64, 0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60}};
struct IGraphicsCaptureItem : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Closed(ItemClosedHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
};

// The factory of GraphicsCaptureItem answers this COM interface for items
// made from a window or a monitor handle.
inline constexpr IID IID_IGraphicsCaptureItemInterop = {
    0x3628e81b, 0x3cac, 0x4c60, {0xb7, 0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33, 0x56}};
struct IGraphicsCaptureItemInterop : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid, void** result) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession
inline constexpr IID IID_IGraphicsCaptureSession = {
    0x814e42a9, 0xf70f, 0x4ad7, {0x93, 0x9b, 0xfd, 0xdc, 0xc6, 0xeb, 0x88, 0x0d}};
struct IGraphicsCaptureSession : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession2 (Windows 10 2004 and later)
inline constexpr IID IID_IGraphicsCaptureSession2 = {
    0x2c39ae40, 0x7d2e, 0x5044, {0x80, 0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf, 0x9e}};
struct IGraphicsCaptureSession2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession3 (build 20348 and later)
inline constexpr IID IID_IGraphicsCaptureSession3 = {
    0xf2cdd966, 0x22ae, 0x5ea1, {0x95, 0x96, 0x3a, 0x28, 0x93, 0x44, 0xc3, 0xbe}};
struct IGraphicsCaptureSession3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSessionStatics
inline constexpr IID IID_IGraphicsCaptureSessionStatics = {
    0x2224a540, 0x5974, 0x49aa, {0xb2, 0x32, 0x08, 0x82, 0x53, 0x6f, 0x4c, 0xb5}};
struct IGraphicsCaptureSessionStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFrame
inline constexpr IID IID_IDirect3D11CaptureFrame = {
    0xfa50c623, 0x38da, 0x4b32, {0xac, 0xf3, 0xfa, 0x97, 0x34, 0xad, 0x80, 0x0e}};
struct IDirect3D11CaptureFrame : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePool
inline constexpr IID IID_IDirect3D11CaptureFramePool = {
    0x24eb6d22, 0x1975, 0x422e, {0x82, 0xe7, 0x78, 0x0d, 0xbd, 0x8d, 0xdf, 0x24}};
struct IDirect3D11CaptureFramePool : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, DirectXPixelFormat pixelFormat,
                                             INT32 numberOfBuffers, SizeInt32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(FramePoolFrameArrivedHandler* handler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                         IGraphicsCaptureSession** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IDispatcherQueue** value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePoolStatics2: the
// free-threaded pool, polled without a dispatcher.
inline constexpr IID IID_IDirect3D11CaptureFramePoolStatics2 = {
    0x589b103f, 0x6bbc, 0x5df5, {0xa9, 0x91, 0x02, 0xe2, 0x8b, 0x3b, 0x66, 0xd5}};
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device, DirectXPixelFormat pixelFormat,
                                                       INT32 numberOfBuffers, SizeInt32 size,
                                                       IDirect3D11CaptureFramePool** result) = 0;
};

}  // namespace QuenlorNative::WinRt
