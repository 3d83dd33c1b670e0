// GraphicsCaptureSession: its statics (IsSupported) and the session a frame
// pool makes for an item. Cursor capture, on by default as on Windows, is
// reached through IGraphicsCaptureSession2, which sessions answer from
// build 19041 on unless the machine's sessions lack it.
#include "emulation/machine/VirtualMachine.h"
#include "emulation/winrt/FramePoolCore.h"
#include "emulation/winrt/RuntimeObject.h"

namespace QuenlorEmulation {
namespace {

using namespace QuenlorNative::WinRt;

// Windows 10 2004 brought IGraphicsCaptureSession2.
constexpr std::uint32_t kFirstCursorControlBuild = 19041;

bool SessionsControlTheCursor() {
  const MachineDescription& machine = Machine().Description();
  const OsVersion& version = machine.osVersion;
  const bool newEnough = version.major > 10 || (version.major == 10 && version.build >= kFirstCursorControlBuild);
  return newEnough && machine.graphicsCapture.cursorCaptureControl;
}

class CaptureSession final
    : public Closable<RuntimeObject<IGraphicsCaptureSession, IGraphicsCaptureSession2, IClosable>> {
 public:
  explicit CaptureSession(std::shared_ptr<FramePoolCore> core)
      : Closable(kGraphicsCaptureSessionClass), core_(std::move(core)) {}
  ~CaptureSession() override { core_->StopCapture(); }

  HRESULT STDMETHODCALLTYPE StartCapture() override {
    EMULATED_RUNTIME_CALL("IGraphicsCaptureSession::StartCapture");
    if (started_.exchange(true)) return E_ILLEGAL_METHOD_CALL;
    core_->StartCapture(cursor_);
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

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IGraphicsCaptureSession || iid == IID_IInspectable) {
      return static_cast<IGraphicsCaptureSession*>(this);
    }
    if (iid == IID_IGraphicsCaptureSession2 && SessionsControlTheCursor()) {
      return static_cast<IGraphicsCaptureSession2*>(this);
    }
    if (iid == IID_IClosable) return static_cast<IClosable*>(this);
    return nullptr;
  }
  void OnClose() override { core_->StopCapture(); }

 private:
  std::shared_ptr<FramePoolCore> core_;
  std::atomic<bool> started_{false};
  std::atomic<bool> cursor_{true};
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

HRESULT CreateCaptureSession(std::shared_ptr<FramePoolCore> core, IGraphicsCaptureSession** session) {
  *session = new CaptureSession(std::move(core));
  return S_OK;
}

HRESULT CreateSessionFactory(REFIID iid, void** factory) {
  auto* created = new SessionStatics();
  const HRESULT hr = created->QueryInterface(iid, factory);
  created->Release();
  return hr;
}

}  // namespace QuenlorEmulation
