// Media Foundation's bridge to Direct3D 11: the DXGI device manager that
// hands a transform its device, and buffers over DXGI surfaces.
#pragma once

#include "emulation/d3d11/D3D11.h"
#include "emulation/mf/Interfaces.h"

extern const IID IID_IMFDXGIDeviceManager;
extern const IID IID_IMFDXGIBuffer;
extern const IID IID_IMF2DBuffer;

constexpr HRESULT MF_E_NOT_FOUND = static_cast<HRESULT>(0xC00D36D5u);
constexpr HRESULT MF_E_DXGI_DEVICE_NOT_INITIALIZED = static_cast<HRESULT>(0x80041000u);
constexpr HRESULT MF_E_DXGI_NEW_VIDEO_DEVICE = static_cast<HRESULT>(0x80041001u);
constexpr HRESULT MF_E_DXGI_VIDEO_DEVICE_LOCKED = static_cast<HRESULT>(0x80041002u);

struct IMFDXGIDeviceManager : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE device, REFIID iid, void** service) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, REFIID iid, void** unknown, BOOL block) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT resetToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL saveState) = 0;
};

struct IMF2DBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock2D() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* destination, DWORD destinationLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* source, DWORD sourceLength) = 0;
};

struct IMFDXGIBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetResource(REFIID iid, LPVOID* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFIID key, REFIID iid, LPVOID* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFIID key, IUnknown* object) = 0;
};

// Exported by mfplat.dll; the system looks both up at run time.
HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** manager);
HRESULT MFCreateDXGISurfaceBuffer(REFIID iid, IUnknown* surface, UINT subresourceIndex, BOOL bottomUpWhenLinear,
                                  IMFMediaBuffer** buffer);
