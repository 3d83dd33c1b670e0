// The state a free-threaded Direct3D11CaptureFramePool shares with its
// session and its frames. Frames arrive as the compositor would send them:
// one for each new desktop picture since the last look, plus one when only
// the pointer (while the cursor is captured), the HDR state or the mode
// changed. They show the desktop as it is when the pool looks (a source
// keeps no history). Each takes a free buffer; with every buffer waiting or held by
// the caller, frames are dropped. Arrivals are worked out when the pool is
// polled, from the machine's clock, so polling never waits and "nothing new"
// is exact. Every access is locked: the pool is free-threaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "emulation/winrt/CaptureClasses.h"

namespace QuenlorEmulation {

// One buffer of a pool; a frame holds it until it is closed or released.
struct CaptureBuffer {
  QuenlorNative::ComPtr<ID3D11Texture2D> texture;
  std::atomic<bool> inUse{false};
};

struct ArrivedFrame {
  std::shared_ptr<CaptureBuffer> buffer;
  QuenlorNative::WinRt::SizeInt32 contentSize{};
  INT64 systemRelativeTime = 0;  // 100 ns units of the machine's clock
};

class FramePoolCore {
 public:
  // Makes the buffers; E_INVALIDARG for a format, count or size the pool
  // cannot have, or a failure of the device.
  HRESULT Configure(QuenlorNative::ComPtr<ID3D11Device> device, QuenlorNative::WinRt::DirectXPixelFormat format,
                    INT32 numberOfBuffers, QuenlorNative::WinRt::SizeInt32 size);

  // The session's side.
  void Bind(const CapturedMonitor& monitor);
  void StartCapture(bool cursor);
  void SetCursorCapture(bool cursor);
  void StopCapture();

  // The oldest waiting frame, or none (always none once the item is
  // closed); RO_E_CLOSED once the pool is closed, DXGI_ERROR_DEVICE_REMOVED
  // with a lost device.
  HRESULT TakeFrame(std::optional<ArrivedFrame>* frame);
  void Close();

 private:
  // Takes in what arrived since the last look; false when the monitor's
  // desktop cannot be read any more.
  bool CatchUp();
  std::shared_ptr<CaptureBuffer> FreeBuffer();

  std::mutex mutex_;
  QuenlorNative::ComPtr<ID3D11Device> device_;
  DXGI_FORMAT format_ = DXGI_FORMAT_B8G8R8A8_UNORM;
  std::vector<std::shared_ptr<CaptureBuffer>> buffers_;
  std::deque<ArrivedFrame> waiting_;
  std::optional<CapturedMonitor> monitor_;
  bool capturing_ = false;
  bool cursor_ = true;
  bool closed_ = false;
  // What the last arrival showed; none before the first.
  std::optional<std::uint64_t> lastPicture_;
  std::uint64_t lastCursorUpdates_ = 0;
  bool lastHdr_ = false;
  std::int32_t lastModeWidth_ = 0;
  std::int32_t lastModeHeight_ = 0;
  std::uint64_t lastArrivalMs_ = 0;  // the machine clock at the last catch-up that brought frames
};

// A session over a pool's shared state, for CreateCaptureSession.
HRESULT CreateCaptureSession(std::shared_ptr<FramePoolCore> core, const CapturedMonitor& monitor,
                             QuenlorNative::WinRt::IGraphicsCaptureSession** session);

}  // namespace QuenlorEmulation
