#include "capture/WindowsGraphicsCapture.h"

#include <cwchar>

#include "capture/CaptureItemClosedHandler.h"
#include "capture/ScopedRoInitializer.h"
#include "capture/WinRtEntryPoints.h"
#include "platform/InterfaceIds.h"
#include "platform/Limits.h"

namespace QuenlorNative {
namespace {

using WinRt::DirectXPixelFormat;
using WinRt::IClosable;
using WinRt::IDirect3D11CaptureFramePoolStatics2;
using WinRt::IDirect3DDxgiInterfaceAccess;
using WinRt::IDirect3DSurface;
using WinRt::IGraphicsCaptureItemInterop;
using WinRt::IGraphicsCaptureSession2;
using WinRt::IGraphicsCaptureSession3;
using WinRt::IGraphicsCaptureSessionStatics;
using WinRt::SizeInt32;

// The pool's two buffers: one frame with the encoder, one being captured.
constexpr INT32 kFramePoolBuffers = 2;
// Frames taken from the pool in one poll; the newest is used.
constexpr int kMaxFramesPerPoll = 8;
// Windows 10 version 1903: the first build whose capture item can be made
// for a monitor.
constexpr DWORD kFirstGraphicsCaptureBuild = 18362;
// RtlGetVersion fills an RTL_OSVERSIONINFOW; Windows checks the size field.
#if defined(_WIN32)
static_assert(sizeof(RTL_OSVERSIONINFOW) == 276, "the version record Windows expects");
#endif

using RtlGetVersionFunction = LONG(WINAPI*)(RTL_OSVERSIONINFOW* versionInformation);

DirectXPixelFormat PoolFormat(bool hdr) {
  return hdr ? WinRt::DirectXPixelFormat_R16G16B16A16Float : WinRt::DirectXPixelFormat_B8G8R8A8UIntNormalized;
}

// Applies a setting of a newer session interface; a system whose session
// does not have the interface keeps its own default.
template <class NewerSession, class Apply>
HRESULT ApplyIfSupported(WinRt::IGraphicsCaptureSession* session, Apply apply) {
  ComPtr<NewerSession> newer;
  const HRESULT hr = session->QueryInterface(QUENLOR_IID_PPV_ARGS(newer));
  if (hr == E_NOINTERFACE) return S_OK;
  if (FAILED(hr)) return hr;
  return apply(newer.Get());
}

// Closes a frame, session or pool; a failure leaves nothing to do.
void CloseObject(IUnknown* object) {
  if (object == nullptr) return;
  ComPtr<IClosable> closable;
  if (SUCCEEDED(object->QueryInterface(QUENLOR_IID_PPV_ARGS(closable)))) {
    closable->Close();
  }
}

// The version as the kernel reports it: the compatibility shims of
// GetVersionEx would report an older system to a host without a manifest.
HRESULT ReadWindowsVersion(RTL_OSVERSIONINFOW* version) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) {
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_MOD_NOT_FOUND);
  }
  const auto rtlGetVersion = ResolveExport<RtlGetVersionFunction>(ntdll, "RtlGetVersion");
  if (rtlGetVersion == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  *version = RTL_OSVERSIONINFOW{};
  version->dwOSVersionInfoSize = sizeof(RTL_OSVERSIONINFOW);
  const LONG status = rtlGetVersion(version);
  return status < 0 ? static_cast<HRESULT>(status) : S_OK;
}

// The activation factory of `className`, asked for `iid`. The class name is
// an HSTRING for the one call.
HRESULT GetActivationFactory(const WinRtEntryPoints& entries, const wchar_t* className, REFIID iid, void** factory) {
  HSTRING name = nullptr;
  HRESULT hr = entries.windowsCreateString(className, static_cast<UINT32>(std::wcslen(className)), &name);
  if (FAILED(hr)) return hr;
  hr = entries.roGetActivationFactory(name, iid, factory);
  entries.windowsDeleteString(name);
  return hr;
}

}  // namespace

WindowsGraphicsCapture::WindowsGraphicsCapture()
    : closedToken_{}, monitor_(nullptr), lastColorCheckTick_(0), width_(0), height_(0), active_(false) {}

WindowsGraphicsCapture::~WindowsGraphicsCapture() { Reset(); }

HRESULT WindowsGraphicsCapture::Initialize(ID3D11Device* device, HMONITOR monitor) {
  Reset();
  lastError_.Clear();
  if (device == nullptr || monitor == nullptr) {
    return SetErrorOperation(L"Validate Windows Graphics Capture arguments", E_INVALIDARG);
  }
  RTL_OSVERSIONINFOW version{};
  HRESULT hr = ReadWindowsVersion(&version);
  if (FAILED(hr)) return SetErrorOperation(L"Read Windows version for Graphics Capture support", hr);
  if (version.dwMajorVersion < 10 ||
      (version.dwMajorVersion == 10 && version.dwBuildNumber < kFirstGraphicsCaptureBuild)) {
    return SetErrorOperation(L"Check Windows Graphics Capture OS support", HRESULT_FROM_WIN32(ERROR_OLD_WIN_VERSION));
  }
  // Declared before anything StartSession makes, so that every Windows
  // Runtime object is released before the apartment is left.
  const ScopedRoInitializer runtime;
  if (FAILED(runtime.Result())) return SetErrorOperation(L"Initialize Windows Runtime", runtime.Result());
  return StartSession(device, monitor);
}

HRESULT WindowsGraphicsCapture::StartSession(ID3D11Device* device, HMONITOR monitor) {
  const WinRtEntryPoints& entries = GetWinRtEntryPoints();
  ComPtr<IGraphicsCaptureSessionStatics> sessionStatics;
  HRESULT hr = GetActivationFactory(entries, WinRt::kGraphicsCaptureSessionClass, QUENLOR_IID_PPV_ARGS(sessionStatics));
  if (FAILED(hr)) return SetErrorOperation(L"Get GraphicsCaptureSession activation factory", hr);
  boolean supported = 0;
  hr = sessionStatics->IsSupported(&supported);
  if (FAILED(hr)) return SetErrorOperation(L"Query GraphicsCaptureSession support", hr);
  if (!supported) return SetErrorOperation(L"Verify GraphicsCaptureSession support", E_NOTIMPL);

  ComPtr<IGraphicsCaptureItemInterop> itemInterop;
  hr = GetActivationFactory(entries, WinRt::kGraphicsCaptureItemClass, QUENLOR_IID_PPV_ARGS(itemInterop));
  if (FAILED(hr)) return SetErrorOperation(L"Get GraphicsCaptureItem activation factory", hr);
  ComPtr<IGraphicsCaptureItem> item;
  hr = itemInterop->CreateForMonitor(monitor, QUENLOR_IID_PPV_ARGS(item));
  if (FAILED(hr)) return SetErrorOperation(L"Create GraphicsCaptureItem for monitor", hr);
  SizeInt32 size{};
  hr = item->get_Size(&size);
  if (FAILED(hr)) return SetErrorOperation(L"Read GraphicsCaptureItem size", hr);
  if (size.Width < 1 || size.Height < 1) return SetErrorOperation(L"Validate GraphicsCaptureItem size", E_INVALIDARG);

  ComPtr<IDXGIDevice> dxgiDevice;
  hr = device->QueryInterface(QUENLOR_IID_PPV_ARGS(dxgiDevice));
  if (FAILED(hr)) return SetErrorOperation(L"Query IDXGIDevice for Windows Graphics Capture", hr);
  ComPtr<IInspectable> inspectableDevice;
  hr = entries.createDirect3D11DeviceFromDXGIDevice(dxgiDevice.Get(), inspectableDevice.GetAddressOf());
  if (FAILED(hr)) return SetErrorOperation(L"Create WinRT Direct3D device from DXGI device", hr);
  ComPtr<IDirect3DDevice> runtimeDevice;
  hr = inspectableDevice.As(&runtimeDevice);
  if (FAILED(hr)) return SetErrorOperation(L"Query WinRT IDirect3DDevice", hr);

  ComPtr<IDirect3D11CaptureFramePoolStatics2> poolStatics;
  hr = GetActivationFactory(entries, WinRt::kDirect3D11CaptureFramePoolClass, QUENLOR_IID_PPV_ARGS(poolStatics));
  if (FAILED(hr)) return SetErrorOperation(L"Get Direct3D11CaptureFramePool activation factory", hr);
  hr = GetMonitorColorInfo(monitor, &colorInfo_);
  if (FAILED(hr)) return SetErrorOperation(L"Read capture monitor color space", hr);

  ComPtr<IDirect3D11CaptureFramePool> pool;
  hr = poolStatics->CreateFreeThreaded(runtimeDevice.Get(), PoolFormat(colorInfo_.isHdr), kFramePoolBuffers, size,
                                       pool.GetAddressOf());
  if (FAILED(hr)) return SetErrorOperation(L"Create free-threaded Direct3D11 capture frame pool", hr);
  ComPtr<IGraphicsCaptureSession> session;
  hr = pool->CreateCaptureSession(item.Get(), session.GetAddressOf());
  if (FAILED(hr)) {
    CloseObject(pool.Get());
    return SetErrorOperation(L"Create GraphicsCaptureSession", hr);
  }
  const auto closeAndFail = [&](const wchar_t* operation, HRESULT result) {
    CloseObject(session.Get());
    CloseObject(pool.Get());
    return SetErrorOperation(operation, result);
  };
  // The cursor is part of what the encoder must show. A system without the
  // setting (before Windows 10 2004) keeps its own default.
  hr = ApplyIfSupported<IGraphicsCaptureSession2>(
      session.Get(), [](IGraphicsCaptureSession2* cursor) { return cursor->put_IsCursorCaptureEnabled(true); });
  if (FAILED(hr)) return closeAndFail(L"Enable cursor capture on GraphicsCaptureSession", hr);
  // Windows frames a captured monitor in a coloured border unless the
  // session is told it need not (build 20348 and later). Where the user has
  // not allowed borderless capture, Windows accepts the setting and keeps
  // the border; asking for that consent is the host's to do, with its own
  // prompt, not a library's inside an encode call.
  hr = ApplyIfSupported<IGraphicsCaptureSession3>(
      session.Get(), [](IGraphicsCaptureSession3* border) { return border->put_IsBorderRequired(false); });
  if (FAILED(hr)) return closeAndFail(L"Switch off GraphicsCaptureSession border", hr);
  // Registered before capture starts, so that no close goes unseen.
  ComPtr<CaptureItemClosedHandler> closedHandler;
  EventRegistrationToken closedToken{};
  hr = CaptureItemClosedHandler::Create(&closedHandler);
  if (SUCCEEDED(hr)) hr = item->add_Closed(closedHandler.Get(), &closedToken);
  if (FAILED(hr)) return closeAndFail(L"Register GraphicsCaptureItem Closed handler", hr);
  hr = session->StartCapture();
  if (FAILED(hr)) {
    item->remove_Closed(closedToken);
    return closeAndFail(L"Start GraphicsCaptureSession", hr);
  }

  device_ = runtimeDevice;
  item_ = item;
  framePool_ = pool;
  session_ = session;
  closedHandler_ = closedHandler;
  closedToken_ = closedToken;
  width_ = static_cast<std::uint32_t>(size.Width);
  height_ = static_cast<std::uint32_t>(size.Height);
  monitor_ = monitor;
  lastColorCheckTick_ = GetTickCount64();
  active_ = true;
  return S_OK;
}

HRESULT WindowsGraphicsCapture::TryGetNextFrame(ID3D11Texture2D** texture, std::uint32_t* contentWidth,
                                                std::uint32_t* contentHeight) {
  lastError_.Clear();
  redelivered_ = false;
  if (!EmptyFrameOutputs(texture, contentWidth, contentHeight)) {
    return SetErrorOperation(L"Validate Windows Graphics Capture frame outputs", E_POINTER);
  }
  if (!active_ || framePool_ == nullptr) {
    return SetErrorOperation(L"Poll inactive Windows Graphics Capture frame pool", MF_E_NOT_INITIALIZED);
  }
  ReleaseFrame();
  // The pool of a closed item only falls silent: without this, the host
  // would be sent the cached picture once a second for ever.
  if (closedHandler_->ItemClosed()) return SetErrorOperation(L"Validate GraphicsCaptureItem still open", RO_E_CLOSED);
  HRESULT hr = RefreshColorInfo();
  if (FAILED(hr)) return SetErrorOperation(L"Update capture color space", hr);

  ComPtr<IDirect3D11CaptureFramePool> pool;
  hr = framePool_.As(&pool);
  if (FAILED(hr)) return SetErrorOperation(L"Query Direct3D11CaptureFramePool", hr);
  // After a slow encode several frames may wait: the newest is the one to
  // show, the older ones are given back at once.
  ComPtr<IDirect3D11CaptureFrame> frame;
  for (int taken = 0; taken < kMaxFramesPerPoll; ++taken) {
    ComPtr<IDirect3D11CaptureFrame> next;
    hr = pool->TryGetNextFrame(next.GetAddressOf());
    if (FAILED(hr)) {
      CloseObject(frame.Get());
      return SetErrorOperation(L"Get next Direct3D11 capture frame", hr);
    }
    if (next == nullptr) break;
    CloseObject(frame.Get());
    frame = next;
  }
  if (frame == nullptr) {
    hr = frameCache_.TryGetRefresh(GetTickCount64(), texture, contentWidth, contentHeight);
    redelivered_ = hr == S_OK;
    return hr;
  }
  return DeliverFrame(frame, texture, contentWidth, contentHeight);
}

HRESULT WindowsGraphicsCapture::DeliverFrame(ComPtr<IDirect3D11CaptureFrame> frame, ID3D11Texture2D** texture,
                                             std::uint32_t* contentWidth, std::uint32_t* contentHeight) {
  const auto closeAndFail = [&](const wchar_t* operation, HRESULT result) {
    CloseObject(frame.Get());
    return SetErrorOperation(operation, result);
  };
  SizeInt32 contentSize{};
  HRESULT hr = frame->get_ContentSize(&contentSize);
  if (FAILED(hr)) return closeAndFail(L"Read Direct3D11 capture frame content size", hr);
  ComPtr<IDirect3DSurface> surface;
  hr = frame->get_Surface(surface.GetAddressOf());
  if (FAILED(hr)) return closeAndFail(L"Get Direct3D11 capture frame surface", hr);
  ComPtr<IDirect3DDxgiInterfaceAccess> access;
  hr = surface->QueryInterface(QUENLOR_IID_PPV_ARGS(access));
  if (FAILED(hr)) return closeAndFail(L"Query capture surface DXGI interface access", hr);
  ComPtr<ID3D11Texture2D> frameTexture;
  hr = access->GetInterface(QUENLOR_IID_PPV_ARGS(frameTexture));
  if (FAILED(hr)) return closeAndFail(L"Get ID3D11Texture2D from capture surface", hr);
  if (contentSize.Width <= 0 || contentSize.Height <= 0) {
    return closeAndFail(L"Validate Direct3D11 capture frame content size", E_INVALIDARG);
  }
  const auto width = static_cast<std::uint32_t>(contentSize.Width);
  const auto height = static_cast<std::uint32_t>(contentSize.Height);

  // The item changed size: the engine sees the new content size and builds
  // the capture again; this frame goes out as it is, and is kept open.
  ComPtr<ID3D11Texture2D> delivered = frameTexture;
  if (width == width_ && height == height_) {
    ComPtr<ID3D11Texture2D> picture = frameTexture;
    if (colorInfo_.isHdr) {
      hr = toneMapper_.Render(frameTexture.Get(), width_, height_, colorInfo_.sdrWhiteLevel,
                              picture.ReleaseAndGetAddressOf(), colorInfo_.peakLuminance);
      if (FAILED(hr)) return closeAndFail(L"Tone map HDR capture to SDR on GPU", hr);
    }
    hr = frameCache_.Store(picture.Get(), width_, height_, GetTickCount64());
    if (FAILED(hr)) return closeAndFail(L"Cache Windows Graphics Capture frame on GPU", hr);
    // The encoder gets the cache's copy: a texture of ours, whose usage and
    // bind flags the video processor accepts as input, which the pool's
    // buffers (their flags undocumented) need not be. The pool has its
    // buffer back at once.
    delivered = frameCache_.Texture();
    CloseObject(frame.Get());
    frame.Reset();
  }
  currentFrame_ = frame;
  *texture = delivered.Detach();
  *contentWidth = width;
  *contentHeight = height;
  return S_OK;
}

HRESULT WindowsGraphicsCapture::RefreshColorInfo() {
  const std::uint64_t now = GetTickCount64();
  if (now - lastColorCheckTick_ < kColorStateRereadPeriodMs) return S_OK;
  lastColorCheckTick_ = now;
  MonitorColorInfo current;
  // A failed re-read keeps the state known so far.
  if (FAILED(GetMonitorColorInfo(monitor_, &current)) || current == colorInfo_) return S_OK;
  const HRESULT hr = RecreateFramePool(current.isHdr);
  if (FAILED(hr)) return hr;
  colorInfo_ = current;
  // Nothing made under the old colour state may be given out again.
  frameCache_.Reset();
  toneMapper_.Reset();
  return S_OK;
}

HRESULT WindowsGraphicsCapture::RecreateFramePool(bool hdr) {
  ComPtr<IDirect3D11CaptureFramePool> pool;
  HRESULT hr = framePool_.As(&pool);
  if (FAILED(hr)) return hr;
  ComPtr<IDirect3DDevice> device;
  hr = device_.As(&device);
  if (FAILED(hr)) return hr;
  const SizeInt32 size{static_cast<INT32>(width_), static_cast<INT32>(height_)};
  return pool->Recreate(device.Get(), PoolFormat(hdr), kFramePoolBuffers, size);
}

void WindowsGraphicsCapture::ReleaseFrame() {
  if (currentFrame_ == nullptr) return;
  CloseObject(currentFrame_.Get());
  currentFrame_.Reset();
}

void WindowsGraphicsCapture::Reset() {
  // Its failure is ignored: what is held is given back all the same.
  const ScopedRoInitializer runtime;
  active_ = false;
  ReleaseFrame();
  frameCache_.Reset();
  toneMapper_.Reset();
  colorInfo_ = MonitorColorInfo{};
  monitor_ = nullptr;
  lastColorCheckTick_ = 0;
  CloseObject(session_.Get());
  CloseObject(framePool_.Get());
  if (closedHandler_ != nullptr) item_->remove_Closed(closedToken_);
  closedHandler_.Reset();
  closedToken_ = EventRegistrationToken{};
  session_.Reset();
  framePool_.Reset();
  item_.Reset();
  device_.Reset();
  width_ = 0;
  height_ = 0;
}

}  // namespace QuenlorNative
