// An event queue's asynchronous requests (BeginGetEvent, EndGetEvent), as
// an asynchronous transform's caller makes them: one request at a time, the
// callback on a work-queue thread of the platform's with the request's
// state, and a queue shut down with a request out.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/contract/ContractPlatform.h"

namespace QuenlorContract {
namespace {

// Keeps what its Invoke saw; the test waits for it (or for the last
// reference the platform held) without a time bound: the suite's own
// timeout is the bound.
class RecordingCallback final : public IMFAsyncCallback {
 public:
  explicit RecordingCallback(IMFMediaEventQueue* queue) : queue_(queue) {}
  // The platform drops its reference after Invoke has returned, on its own
  // thread: the callback may leave the test's stack only once it has.
  ~RecordingCallback() { WaitUntilReleased(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IMFAsyncCallback) return E_NOINTERFACE;
    *object = static_cast<IMFAsyncCallback*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++references_;
  }
  // Lives on the test's stack; the platform's references are counted so
  // that the test can wait until it has let go of every one.
  ULONG STDMETHODCALLTYPE Release() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const ULONG left = --references_;
    changed_.notify_all();
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    ComPtr<IUnknown> state;
    const HRESULT stateResult = result->GetState(state.GetAddressOf());
    ComPtr<IMFMediaEvent> event;
    const HRESULT ended = queue_->EndGetEvent(result, event.GetAddressOf());
    MediaEventType type = MEUnknown;
    if (event != nullptr) event->GetType(&type);
    std::lock_guard<std::mutex> lock(mutex_);
    ++invocations_;
    thread_ = std::this_thread::get_id();
    state_ = SUCCEEDED(stateResult) ? state.Get() : nullptr;
    ended_ = ended;
    type_ = type;
    changed_.notify_all();
    return S_OK;
  }

  void WaitForInvocation() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return invocations_ != 0; });
  }
  // Until only the test's own reference is left.
  void WaitUntilReleased() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return references_ == 1; });
  }

  int Invocations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return invocations_;
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }
  IUnknown* State() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  HRESULT Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  MediaEventType Type() {
    std::lock_guard<std::mutex> lock(mutex_);
    return type_;
  }

 private:
  IMFMediaEventQueue* queue_;
  std::mutex mutex_;
  std::condition_variable changed_;
  ULONG references_ = 1;
  int invocations_ = 0;
  std::thread::id thread_;
  IUnknown* state_ = nullptr;  // compared only, never used
  HRESULT ended_ = E_UNEXPECTED;
  MediaEventType type_ = MEUnknown;
};

class EventRequestContract : public MediaFoundationTest {
 protected:
  void SetUp() override {
    MediaFoundationTest::SetUp();
    ASSERT_EQ(MFCreateEventQueue(queue_.GetAddressOf()), S_OK);
    ASSERT_EQ(MFCreateAttributes(state_.GetAddressOf(), 0), S_OK);
    ASSERT_EQ(MFCreateAttributes(otherState_.GetAddressOf(), 0), S_OK);
  }
  void TearDown() override {
    if (queue_ != nullptr) queue_->Shutdown();
    queue_.Reset();
    MediaFoundationTest::TearDown();
  }

  ComPtr<IMFMediaEventQueue> queue_;
  ComPtr<IMFAttributes> state_;
  ComPtr<IMFAttributes> otherState_;
};

TEST_F(EventRequestContract, OneRequestAtATimeAnsweredOnAWorkQueueThread) {
  RecordingCallback callback(queue_.Get());
  RecordingCallback other(queue_.Get());
  ASSERT_EQ(queue_->BeginGetEvent(&callback, state_.Get()), S_OK);
  // While the request is out nothing else may take the next event.
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(queue_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), MF_E_MULTIPLE_SUBSCRIBERS);
  EXPECT_EQ(queue_->BeginGetEvent(&callback, state_.Get()), MF_S_MULTIPLE_BEGIN);
  EXPECT_EQ(queue_->BeginGetEvent(&callback, otherState_.Get()), MF_E_MULTIPLE_BEGIN);
  EXPECT_EQ(queue_->BeginGetEvent(&other, state_.Get()), MF_E_MULTIPLE_SUBSCRIBERS);
  EXPECT_EQ(callback.Invocations(), 0) << "no event yet";

  ASSERT_EQ(queue_->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr), S_OK);
  callback.WaitForInvocation();
  EXPECT_NE(callback.Thread(), std::this_thread::get_id());
  EXPECT_EQ(callback.State(), static_cast<IUnknown*>(state_.Get()));
  EXPECT_EQ(callback.Ended(), S_OK);
  EXPECT_EQ(callback.Type(), METransformNeedInput);
  // Ended: the queue answers directly again, and the second event waits for whoever asks.
  EXPECT_EQ(queue_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), MF_E_NO_EVENTS_AVAILABLE);
  ASSERT_EQ(queue_->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_EQ(queue_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), S_OK);
  MediaEventType type = MEUnknown;
  ASSERT_EQ(event->GetType(&type), S_OK);
  EXPECT_EQ(type, METransformHaveOutput);
  EXPECT_EQ(callback.Invocations(), 1);
  EXPECT_EQ(other.Invocations(), 0);
}

TEST_F(EventRequestContract, AnEventAlreadyQueuedAnswersTheRequestAtOnce) {
  RecordingCallback callback(queue_.Get());
  ASSERT_EQ(queue_->QueueEventParamVar(METransformHaveOutput, GUID_NULL, E_FAIL, nullptr), S_OK);
  ASSERT_EQ(queue_->BeginGetEvent(&callback, nullptr), S_OK);
  callback.WaitForInvocation();
  // A failed event is still an event: its status is the event's, not the request's.
  EXPECT_EQ(callback.Ended(), S_OK);
  EXPECT_EQ(callback.Type(), METransformHaveOutput);
  EXPECT_EQ(callback.State(), nullptr);
}

// Microsoft's pages say only that every method of a shut-down queue answers
// MF_E_SHUTDOWN. A request that was out is let go of either way: the
// emulation calls it back with MF_E_SHUTDOWN, Wine drops it unanswered;
// both release every reference they held to the callback, and a callback
// that does come cannot end the request with an event.
TEST_F(EventRequestContract, AShutQueueLetsGoOfTheRequestOut) {
  {
    RecordingCallback callback(queue_.Get());
    ASSERT_EQ(queue_->BeginGetEvent(&callback, state_.Get()), S_OK);
    ASSERT_EQ(queue_->Shutdown(), S_OK);
    callback.WaitUntilReleased();
    if (callback.Invocations() != 0) {
      EXPECT_EQ(callback.Ended(), MF_E_SHUTDOWN);
      EXPECT_EQ(callback.Type(), MEUnknown);
    }
    EXPECT_LE(callback.Invocations(), 1);
    EXPECT_EQ(queue_->BeginGetEvent(&callback, state_.Get()), MF_E_SHUTDOWN);
    callback.WaitUntilReleased();
  }
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(queue_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), MF_E_SHUTDOWN);
}

}  // namespace
}  // namespace QuenlorContract
