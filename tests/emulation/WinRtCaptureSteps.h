// Windows Graphics Capture of a machine's first monitor, started and polled
// step by step the way the capture backend does it, for the tests of the
// emulated Windows Runtime: each helper names the step that failed.
#pragma once

#include <cwchar>

#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/WinRtCapture.h"
#include "tests/emulation/D3D11Devices.h"

namespace QuenlorTest {

using QuenlorNative::ComPtr;
using namespace QuenlorNative::WinRt;

template <class Interface>
HRESULT Factory(const wchar_t* className, const IID& iid, ComPtr<Interface>* factory) {
  HSTRING name = nullptr;
  HRESULT hr = WindowsCreateString(className, static_cast<UINT32>(std::wcslen(className)), &name);
  if (FAILED(hr)) return hr;
  hr = RoGetActivationFactory(name, iid, reinterpret_cast<void**>(factory->ReleaseAndGetAddressOf()));
  WindowsDeleteString(name);
  return hr;
}

// Capture of the machine's first monitor, made the way the backend makes it.
struct Capture {
  ComPtr<ID3D11Device> device;
  ComPtr<IDirect3DDevice> runtimeDevice;
  ComPtr<IGraphicsCaptureItem> item;
  ComPtr<IDirect3D11CaptureFramePool> pool;
  ComPtr<IGraphicsCaptureSession> session;
  ComPtr<IDirect3D11CaptureFrame> frame;
  ComPtr<ID3D11Texture2D> texture;
  bool owesUninitialize = false;

  ~Capture() {
    frame.Reset();
    session.Reset();
    pool.Reset();
    item.Reset();
    runtimeDevice.Reset();
    if (owesUninitialize) RoUninitialize();
  }
};

// The failing step of a sequence and its result; S_OK and null when all passed.
struct Outcome {
  HRESULT result = S_OK;
  const char* step = nullptr;
};

#define STEP(name, call)                                  \
  if (HRESULT hr_ = (call); FAILED(hr_)) return Outcome { \
      hr_, name                                           \
    }

inline Outcome Start(Capture& capture, DirectXPixelFormat format = DirectXPixelFormat_B8G8R8A8UIntNormalized) {
  const HRESULT init = RoInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(init)) return Outcome{init, "RoInitialize"};
  capture.owesUninitialize = true;
  capture.device = CreateVideoDevice(0);
  ComPtr<IGraphicsCaptureSessionStatics> sessions;
  STEP("RoGetActivationFactory", Factory(kGraphicsCaptureSessionClass, IID_IGraphicsCaptureSessionStatics, &sessions));
  boolean supported = 0;
  STEP("IGraphicsCaptureSessionStatics::IsSupported", sessions->IsSupported(&supported));
  if (supported == 0) return Outcome{E_NOTIMPL, "IsSupported answered false"};
  ComPtr<IGraphicsCaptureItemInterop> items;
  STEP("RoGetActivationFactory", Factory(kGraphicsCaptureItemClass, IID_IGraphicsCaptureItemInterop, &items));
  STEP("IGraphicsCaptureItemInterop::CreateForMonitor",
       items->CreateForMonitor(QuenlorEmulation::Machine().MonitorHandle(0, 0), IID_IGraphicsCaptureItem,
                               reinterpret_cast<void**>(capture.item.GetAddressOf())));
  SizeInt32 size{};
  STEP("IGraphicsCaptureItem::get_Size", capture.item->get_Size(&size));
  ComPtr<IDXGIDevice> dxgi;
  STEP("IUnknown::QueryInterface",
       capture.device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(dxgi.GetAddressOf())));
  ComPtr<IInspectable> inspectable;
  STEP("CreateDirect3D11DeviceFromDXGIDevice",
       CreateDirect3D11DeviceFromDXGIDevice(dxgi.Get(), inspectable.GetAddressOf()));
  STEP(
      "IUnknown::QueryInterface",
      inspectable->QueryInterface(IID_IDirect3DDevice, reinterpret_cast<void**>(capture.runtimeDevice.GetAddressOf())));
  ComPtr<IDirect3D11CaptureFramePoolStatics2> pools;
  STEP("RoGetActivationFactory",
       Factory(kDirect3D11CaptureFramePoolClass, IID_IDirect3D11CaptureFramePoolStatics2, &pools));
  STEP("IDirect3D11CaptureFramePoolStatics2::CreateFreeThreaded",
       pools->CreateFreeThreaded(capture.runtimeDevice.Get(), format, 2, size, capture.pool.GetAddressOf()));
  STEP("IDirect3D11CaptureFramePool::CreateCaptureSession",
       capture.pool->CreateCaptureSession(capture.item.Get(), capture.session.GetAddressOf()));
  ComPtr<IGraphicsCaptureSession2> cursor;
  if (SUCCEEDED(capture.session->QueryInterface(IID_IGraphicsCaptureSession2,
                                                reinterpret_cast<void**>(cursor.GetAddressOf())))) {
    STEP("IGraphicsCaptureSession2::put_IsCursorCaptureEnabled", cursor->put_IsCursorCaptureEnabled(1));
  }
  STEP("IGraphicsCaptureSession::StartCapture", capture.session->StartCapture());
  return Outcome{};
}

// Polls once; with a frame, reads its content size and its texture.
inline Outcome Poll(Capture& capture, SizeInt32* contentSize = nullptr) {
  capture.frame.Reset();
  capture.texture.Reset();
  STEP("IDirect3D11CaptureFramePool::TryGetNextFrame", capture.pool->TryGetNextFrame(capture.frame.GetAddressOf()));
  if (capture.frame == nullptr) return Outcome{};
  SizeInt32 size{};
  STEP("IDirect3D11CaptureFrame::get_ContentSize", capture.frame->get_ContentSize(&size));
  if (contentSize != nullptr) *contentSize = size;
  ComPtr<IDirect3DSurface> surface;
  STEP("IDirect3D11CaptureFrame::get_Surface", capture.frame->get_Surface(surface.GetAddressOf()));
  ComPtr<IDirect3DDxgiInterfaceAccess> access;
  STEP("IUnknown::QueryInterface",
       surface->QueryInterface(IID_IDirect3DDxgiInterfaceAccess, reinterpret_cast<void**>(access.GetAddressOf())));
  STEP("IDirect3DDxgiInterfaceAccess::GetInterface",
       access->GetInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(capture.texture.GetAddressOf())));
  return Outcome{};
}

#undef STEP

}  // namespace QuenlorTest
