#include "capture/DesktopDuplicationCapture.h"

#include "capture/MonitorOutput.h"
#include "capture/ScopedMultithreadLock.h"
#include "platform/InterfaceIds.h"
#include "platform/Limits.h"

namespace QuenlorNative {
namespace {

// A Win32 error code as an HRESULT; 0 (the call failed without saying why)
// becomes ERROR_GEN_FAILURE, an HRESULT already is one.
HRESULT FromSystemError(DWORD error) {
  if (error == 0) error = ERROR_GEN_FAILURE;
  if (static_cast<HRESULT>(error) < 0) return static_cast<HRESULT>(error);
  return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

}  // namespace

DesktopDuplicationCapture::DesktopDuplicationCapture()
    : monitor_(nullptr),
      lastColorCheckTick_(0),
      sourceFormat_(DXGI_FORMAT_UNKNOWN),
      lastPointerPosition_{},
      lastFrameTick_(0),
      width_(0),
      height_(0),
      hasFrame_(false),
      redelivered_(false),
      active_(false),
      usesDuplicateOutput1_(false) {}

DesktopDuplicationCapture::~DesktopDuplicationCapture() { Reset(); }

HRESULT DesktopDuplicationCapture::Initialize(ID3D11Device* device, HMONITOR monitor) {
  Reset();
  lastError_.Clear();
  if (device == nullptr || monitor == nullptr) {
    return SetErrorOperation(L"Validate Desktop Duplication arguments", E_INVALIDARG);
  }
  ComPtr<IDXGIDevice> dxgiDevice;
  HRESULT hr = device->QueryInterface(QUENLOR_IID_PPV_ARGS(dxgiDevice));
  if (FAILED(hr)) return SetErrorOperation(L"Query IDXGIDevice for Desktop Duplication", hr);
  // Only this adapter's outputs can be duplicated on this device.
  ComPtr<IDXGIAdapter> adapter;
  hr = dxgiDevice->GetAdapter(adapter.GetAddressOf());
  if (FAILED(hr)) return SetErrorOperation(L"Get DXGI adapter for Desktop Duplication", hr);

  MonitorOutput shown;
  HRESULT unreadable = S_OK;
  hr = FindMonitorOutput(adapter.Get(), monitor, &shown, &unreadable);
  // An unreadable output is tolerated when a later one shows the monitor.
  if (FAILED(unreadable)) SetErrorOperation(L"Read Desktop Duplication output description", unreadable);
  if (hr == DXGI_ERROR_NOT_FOUND) {
    if (FAILED(unreadable)) return unreadable;
    return SetErrorOperation(L"Find Desktop Duplication output for monitor", DXGI_ERROR_NOT_FOUND);
  }
  if (FAILED(hr)) return SetErrorOperation(L"Enumerate Desktop Duplication outputs", hr);
  const DXGI_OUTPUT_DESC& outputDesc = shown.description;
  ComPtr<IDXGIOutput1> output1;
  hr = shown.output.As(&output1);
  if (FAILED(hr)) return SetErrorOperation(L"Query IDXGIOutput1", hr);

  // Rotated desktops are left to the host's own bitmaps.
  if (outputDesc.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED && outputDesc.Rotation != DXGI_MODE_ROTATION_IDENTITY) {
    return SetErrorOperation(L"Use rotated Desktop Duplication bitmap capture", DXGI_ERROR_UNSUPPORTED);
  }

  ComPtr<IDXGIOutputDuplication> duplication;
  ComPtr<IDXGIOutput5> output5;
  hr = output1.As(&output5);
  if (SUCCEEDED(hr)) {
    const DXGI_FORMAT formats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_B8G8R8A8_UNORM};
    hr = output5->DuplicateOutput1(device, /*flags=*/0, 2, formats, duplication.GetAddressOf());
    usesDuplicateOutput1_ = SUCCEEDED(hr);
  }
  // Any refusal of the format-aware call, not only a missing interface: it
  // also fails for a host that is not per-monitor DPI aware, which a library
  // inside someone else's process cannot choose.
  if (FAILED(hr)) {
    duplication.Reset();
    hr = output1->DuplicateOutput(device, duplication.GetAddressOf());
  }
  if (FAILED(hr)) return SetErrorOperation(L"Create IDXGIOutputDuplication", hr);

  DXGI_OUTDUPL_DESC duplicationDesc{};
  duplication->GetDesc(&duplicationDesc);
  if (duplicationDesc.ModeDesc.Width == 0 || duplicationDesc.ModeDesc.Height == 0) {
    return SetErrorOperation(L"Validate Desktop Duplication surface size", E_INVALIDARG);
  }
  hr = GetMonitorColorInfo(monitor, &colorInfo_);
  if (FAILED(hr)) return SetErrorOperation(L"Read Desktop Duplication monitor color space", hr);

  duplication_ = duplication;
  width_ = duplicationDesc.ModeDesc.Width;
  height_ = duplicationDesc.ModeDesc.Height;
  sourceFormat_ = duplicationDesc.ModeDesc.Format;
  monitor_ = monitor;
  lastColorCheckTick_ = GetTickCount64();
  active_ = true;
  return S_OK;
}

HRESULT DesktopDuplicationCapture::TryGetNextFrame(ID3D11Texture2D** texture, std::uint32_t* contentWidth,
                                                   std::uint32_t* contentHeight) {
  lastError_.Clear();
  redelivered_ = false;
  if (!EmptyFrameOutputs(texture, contentWidth, contentHeight)) {
    return SetErrorOperation(L"Validate Desktop Duplication frame outputs", E_POINTER);
  }
  if (!active_ || duplication_ == nullptr) {
    return SetErrorOperation(L"Poll inactive Desktop Duplication session", MF_E_NOT_INITIALIZED);
  }
  HRESULT hr = RefreshColorInfo();
  if (FAILED(hr)) return SetErrorOperation(L"Refresh Desktop Duplication color space", hr);

  DXGI_OUTDUPL_FRAME_INFO frameInfo{};
  ComPtr<IDXGIResource> resource;
  hr = duplication_->AcquireNextFrame(/*timeoutInMilliseconds=*/0, &frameInfo, resource.GetAddressOf());
  if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
    // An idle desktop: the last image again, once a second.
    const std::uint64_t now = GetTickCount64();
    if (!hasFrame_ || now - lastFrameTick_ < kRedeliveryPeriodMs) return S_FALSE;
    *texture = frameProcessor_.Texture();
    (*texture)->AddRef();
    *contentWidth = width_;
    *contentHeight = height_;
    lastFrameTick_ = now;
    redelivered_ = true;
    return S_OK;
  }
  if (FAILED(hr)) return SetErrorOperation(L"Acquire next Desktop Duplication frame", hr);
  // The position is only reported when the pointer changed, so it is kept
  // even when this frame fails: the cursor must not vanish until it moves.
  if (frameInfo.LastMouseUpdateTime.QuadPart != 0) lastPointerPosition_ = frameInfo.PointerPosition;

  ComPtr<ID3D11Texture2D> frame;
  hr = resource->QueryInterface(QUENLOR_IID_PPV_ARGS(frame));
  if (FAILED(hr)) {
    duplication_->ReleaseFrame();
    return SetErrorOperation(L"Query Desktop Duplication frame texture", hr);
  }
  D3D11_TEXTURE2D_DESC frameDesc{};
  frame->GetDesc(&frameDesc);
  sourceFormat_ = frameDesc.Format;

  hr = frameProcessor_.Process(frame.Get(), colorInfo_);
  if (FAILED(hr)) {
    SetErrorOperation(L"Convert Desktop Duplication frame to SDR", hr);
  } else {
    width_ = frameProcessor_.Width();
    height_ = frameProcessor_.Height();
    hr = CompositeCursor(lastPointerPosition_);
  }
  frame.Reset();
  resource.Reset();
  const HRESULT released = duplication_->ReleaseFrame();
  if (SUCCEEDED(hr) && FAILED(released)) hr = SetErrorOperation(L"Release Desktop Duplication frame", released);
  if (FAILED(hr)) {
    if (lastError_.Operation() == nullptr) SetErrorOperation(L"Prepare Desktop Duplication frame", hr);
    return hr;
  }
  *texture = frameProcessor_.Texture();
  (*texture)->AddRef();
  *contentWidth = width_;
  *contentHeight = height_;
  hasFrame_ = true;
  lastFrameTick_ = GetTickCount64();
  return S_OK;
}

HRESULT DesktopDuplicationCapture::RefreshColorInfo() {
  const std::uint64_t now = GetTickCount64();
  if (now - lastColorCheckTick_ < kColorStateRereadPeriodMs) return S_OK;
  lastColorCheckTick_ = now;
  MonitorColorInfo current;
  // A failed re-read keeps the state read at start-up.
  if (FAILED(GetMonitorColorInfo(monitor_, &current))) return S_OK;
  return current == colorInfo_ ? S_OK : DXGI_ERROR_ACCESS_LOST;
}

HRESULT DesktopDuplicationCapture::CompositeCursor(const DXGI_OUTDUPL_POINTER_POSITION& pointerPosition) {
  if (!pointerPosition.Visible) return S_OK;
  CURSORINFO cursor{};
  // The structure's own size: 24 bytes on a 64-bit build, 20 on a 32-bit one.
  cursor.cbSize = sizeof(CURSORINFO);
  // Cleared first: a call that fails without a reason must not report an
  // earlier call's error.
  SetLastError(0);
  if (!GetCursorInfo(&cursor)) {
    return SetErrorOperation(L"Read cursor for Desktop Duplication composition", FromSystemError(GetLastError()));
  }
  if ((cursor.flags & CURSOR_SHOWING) == 0 || cursor.hCursor == nullptr) return S_OK;

  ComPtr<IDXGISurface1> surface;
  HRESULT hr = frameProcessor_.Texture()->QueryInterface(QUENLOR_IID_PPV_ARGS(surface));
  if (FAILED(hr)) return SetErrorOperation(L"Query IDXGISurface1 for cursor composition", hr);
  ComPtr<ID3D11Device> device;
  frameProcessor_.Texture()->GetDevice(device.GetAddressOf());
  BOOL drawn = FALSE;
  DWORD drawError = 0;
  HRESULT released = S_OK;
  {
    const ScopedMultithreadLock lock(device.Get());
    HDC dc = nullptr;
    // Not discarded: the desktop image underneath must stay.
    hr = surface->GetDC(/*discard=*/FALSE, &dc);
    if (FAILED(hr)) return SetErrorOperation(L"Get GDI device context for cursor composition", hr);
    SetLastError(0);
    drawn = DrawIconEx(dc, pointerPosition.Position.x, pointerPosition.Position.y, cursor.hCursor, 0, 0,
                       /*step=*/0, nullptr, DI_NORMAL);
    if (!drawn) drawError = GetLastError();
    released = surface->ReleaseDC(nullptr);
  }
  if (!drawn) return SetErrorOperation(L"Draw cursor on Desktop Duplication frame", FromSystemError(drawError));
  if (FAILED(released)) return SetErrorOperation(L"Release GDI device context after cursor composition", released);
  return released;
}

void DesktopDuplicationCapture::Reset() {
  active_ = false;
  frameProcessor_.Reset();
  duplication_.Reset();
  colorInfo_ = MonitorColorInfo{};
  monitor_ = nullptr;
  lastColorCheckTick_ = 0;
  sourceFormat_ = DXGI_FORMAT_UNKNOWN;
  usesDuplicateOutput1_ = false;
  lastPointerPosition_ = DXGI_OUTDUPL_POINTER_POSITION{};
  lastFrameTick_ = 0;
  width_ = 0;
  height_ = 0;
  hasFrame_ = false;
}

}  // namespace QuenlorNative
