// DXGI adapters and outputs, and the Win32 monitor functions a host uses to
// find a monitor handle.
#pragma once

#include "emulation/com/Unknown.h"

// These declarations form the DXGI tree a host walks: CreateDXGIFactory1 gives a factory,
// EnumAdapters1 an adapter, EnumOutputs an output, and GetParent leads back up. The monitor
// functions at the end reach the same screens by handle, and the Monitor field of DXGI_OUTPUT_DESC
// ties an output to the handle they use.
extern const IID IID_IDXGIObject;
extern const IID IID_IDXGIFactory;
extern const IID IID_IDXGIFactory1;
extern const IID IID_IDXGIAdapter;
extern const IID IID_IDXGIAdapter1;
extern const IID IID_IDXGIOutput;
extern const IID IID_IDXGIDevice;

// The pixel formats the emulated textures and video processor know.
enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  DXGI_FORMAT_NV12 = 103,
};

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
};

enum DXGI_ADAPTER_FLAG : UINT {
  DXGI_ADAPTER_FLAG_NONE = 0,
  DXGI_ADAPTER_FLAG_REMOTE = 1,
  DXGI_ADAPTER_FLAG_SOFTWARE = 2,
};

// A machine's stored rotation is cast straight to this enum, so these numbers must stay in step
// with it.
enum DXGI_MODE_ROTATION : UINT {
  DXGI_MODE_ROTATION_UNSPECIFIED = 0,
  DXGI_MODE_ROTATION_IDENTITY = 1,
  DXGI_MODE_ROTATION_ROTATE90 = 2,
  DXGI_MODE_ROTATION_ROTATE180 = 3,
  DXGI_MODE_ROTATION_ROTATE270 = 4,
};

struct DXGI_ADAPTER_DESC1 {
  // Holds at most 127 characters, since the last element is kept for the terminator.
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
};

struct DXGI_OUTPUT_DESC {
  WCHAR DeviceName[32];
  RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
};

// Base of the tree: every other interface here derives from it by single inheritance, so one
// object pointer serves each level.
struct IDXGIObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) = 0;
};

struct IDXGIOutput : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) = 0;
};

struct IDXGIAdapter : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT output, IDXGIOutput** outputObject) = 0;
};

struct IDXGIAdapter1 : IDXGIAdapter {
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};

struct IDXGIFactory : IDXGIObject {};

// Answered by every Direct3D 11 device.
struct IDXGIDevice : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) = 0;
};

struct IDXGIFactory1 : IDXGIFactory {
  // Callers count up from zero until the call answers DXGI_ERROR_NOT_FOUND.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT adapter, IDXGIAdapter1** adapterObject) = 0;
};

HRESULT CreateDXGIFactory1(REFIID iid, void** factory);

// Monitors, the Windows way.
struct HDC__;
using HDC = HDC__*;
using LPARAM = LONG_PTR;
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using MONITORENUMPROC = BOOL(CALLBACK*)(HMONITOR monitor, HDC dc, LPRECT area, LPARAM data);
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  // Set by the caller before GetMonitorInfoW, which uses it to tell this structure from
  // MONITORINFOEXW.
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};

// Extends MONITORINFO at its end, so a pointer to the base part can be passed for either.
struct MONITORINFOEXW : MONITORINFO {
  WCHAR szDevice[32];
};

BOOL EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// Fills a MONITORINFO, or a MONITORINFOEXW when cbSize says so.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
