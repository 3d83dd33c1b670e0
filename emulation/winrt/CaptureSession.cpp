// GraphicsCaptureSession: its statics (IsSupported) and the session a frame
// pool makes for an item. Cursor capture, on by default as on Windows, is
// reached through IGraphicsCaptureSession2, which sessions answer from
// build 19041 on unless the machine's sessions lack it. A capturing session
// frames its monitor in a border (MonitorState::captureBorders) unless told
// through IGraphicsCaptureSession3 (build 20348 on) that it need not, with
// the user's consent.
#include <mutex>

#include "emulation/machine/VirtualMachine.h"
#include "emulation/winrt/FramePoolCore.h"
#include "emulation/winrt/RuntimeObject.h"

namespace QuenlorEmulation {
namespace {

using namespace QuenlorNative::WinRt;

// Windows 10 2004 brought IGraphicsCaptureSession2, build 20348
// IGraphicsCaptureSession3.
constexpr std::uint32_t kFirstCursorControlBuild = 19041;
constexpr std::uint32_t kFirstBorderControlBuild = 20348;

bool BuildAtLeast(std::uint32_t build) {
  const OsVersion& version = Machine().Description().osVersion;
  return version.major > 10 || (version.major == 10 && version.build >= build);
}

bool SessionsControlTheCursor() {
  return BuildAtLeast(kFirstCursorControlBuild) && Machine().Description().graphicsCapture.cursorCaptureControl;
}

class CaptureSession final
    : public Closable<
          RuntimeObject<IGraphicsCaptureSession, IGraphicsCaptureSession2, IGraphicsCaptureSession3, IClosable>> {
 public:
  CaptureSession(std::shared_ptr<FramePoolCore> core, CapturedMonitor monitor)
      : Closable(kGraphicsCaptureSessionClass),
        core_(std::move(core)),
        monitors_(Machine().Monitors()),
        monitor_(monitor),
        borderlessAccess_(Machine().Description().graphicsCapture.borderlessAccess) {}
  ~CaptureSession() override { OnClose(); }

  HRESULT STDMETHODCALLTYPE StartCapture() override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureSession::StartCapture");
    if (started_.exchange(true)) return E_ILLEGAL_METHOD_CALL;
    core_->StartCapture(cursor_);
    UpdateBorder(/*capturing=*/true);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureSession2::get_IsCursorCaptureEnabled");
    if (value == nullptr) return E_POINTER;
    *value = cursor_ ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) override {
    EMULATED_CALL("IGraphicsCaptureSession2::put_IsCursorCaptureEnabled", Identity(), nullptr, value);
    if (Closed()) return RO_E_CLOSED;
    cursor_ = value != 0;
    core_->SetCursorCapture(cursor_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureSession3::get_IsBorderRequired");
    if (value == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(borderMutex_);
    *value = borderRequired_ ? 1 : 0;
    return S_OK;
  }
  // Without the user's consent the value is kept and ignored: the border shows.
  HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) override {
    EMULATED_CALL("IGraphicsCaptureSession3::put_IsBorderRequired", Identity(), nullptr, value);
    if (Closed()) return RO_E_CLOSED;
    std::lock_guard<std::mutex> lock(borderMutex_);
    borderRequired_ = value != 0;
    ShowBorder(capturing_ && (borderRequired_ || !borderlessAccess_));
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IGraphicsCaptureSession || iid == IID_IInspectable) {
      return static_cast<IGraphicsCaptureSession*>(this);
    }
    if (iid == IID_IGraphicsCaptureSession2 && SessionsControlTheCursor()) {
      return static_cast<IGraphicsCaptureSession2*>(this);
    }
    if (iid == IID_IGraphicsCaptureSession3 && BuildAtLeast(kFirstBorderControlBuild)) {
      return static_cast<IGraphicsCaptureSession3*>(this);
    }
    if (iid == IID_IClosable) return static_cast<IClosable*>(this);
    return nullptr;
  }
  void OnClose() override {
    core_->StopCapture();
    UpdateBorder(/*capturing=*/false);
  }

 private:
  void UpdateBorder(bool capturing) {
    std::lock_guard<std::mutex> lock(borderMutex_);
    capturing_ = capturing;
    ShowBorder(capturing_ && (borderRequired_ || !borderlessAccess_));
  }
  // With borderMutex_ held.
  void ShowBorder(bool shown) {
    if (shown == showingBorder_) return;
    showingBorder_ = shown;
    monitors_.ShowCaptureBorder(monitor_.index, shown);
  }

  std::shared_ptr<FramePoolCore> core_;
  MonitorStates& monitors_;
  const CapturedMonitor monitor_;
  const bool borderlessAccess_;
  std::atomic<bool> started_{false};
  std::atomic<bool> cursor_{true};
  std::mutex borderMutex_;
  bool borderRequired_ = true;  // Windows' default
  bool capturing_ = false;
  bool showingBorder_ = false;
};

class SessionStatics final : public RuntimeObject<IGraphicsCaptureSessionStatics> {
 public:
  SessionStatics() : RuntimeObject(kGraphicsCaptureSessionClass) {}

  HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) override {
    EMULATED_CALL("IGraphicsCaptureSessionStatics::IsSupported", Identity());
    if (result == nullptr) return E_POINTER;
    *result = Machine().Description().graphicsCapture.supported ? 1 : 0;
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    return iid == IID_IGraphicsCaptureSessionStatics || iid == IID_IInspectable
               ? static_cast<IGraphicsCaptureSessionStatics*>(this)
               : nullptr;
  }
};

}  // namespace

HRESULT CreateCaptureSession(std::shared_ptr<FramePoolCore> core, const CapturedMonitor& monitor,
                             IGraphicsCaptureSession** session) {
  *session = new CaptureSession(std::move(core), monitor);
  return S_OK;
}

HRESULT CreateSessionFactory(REFIID iid, void** factory) {
  auto* created = new SessionStatics();
  const HRESULT hr = created->QueryInterface(iid, factory);
  created->Release();
  return hr;
}

}  // namespace QuenlorEmulation
