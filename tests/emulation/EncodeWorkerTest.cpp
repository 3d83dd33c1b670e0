// The threaded hardware encoder works beside its host as a GPU's encoder
// engine does: its output events come from its own thread, and the host's
// ProcessInput returns while the picture is still being encoded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/Events.h"
#include "platform/ComPtr.h"
#include "platform/InterfaceIds.h"
#include "platform/Platform.h"
#include "tests/support/EncoderGate.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::MediaEvent;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

constexpr LUID kGpu{0x7E7E, 0};
constexpr UINT32 kSize = 64;

using Gate = EncoderGate;

ComPtr<IMFMediaType> VideoType(const GUID& subtype) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, kSize, kSize);
  MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
  return type;
}

ComPtr<IMFSample> Picture(LONGLONG time) {
  ComPtr<IMFSample> sample;
  MFCreateSample(sample.GetAddressOf());
  ComPtr<IMFMediaBuffer> buffer;
  MFCreateMemoryBuffer(kSize * kSize * 3 / 2, buffer.GetAddressOf());
  buffer->SetCurrentLength(kSize * kSize * 3 / 2);
  sample->AddBuffer(buffer.Get());
  sample->SetSampleTime(time);
  return sample;
}

// A started asynchronous transform of `encoder`, its event generator, and a
// way to read its next event with the thread that queued it.
struct Started {
  explicit Started(EncoderDescription encoder) : machine(MachineWith({GpuAdapter(L"GPU", kGpu)}, {encoder})) {
    const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** activations = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(
        MFTEnum2(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE, nullptr, &h264, nullptr, &activations, &count),
        S_OK);
    EXPECT_EQ(count, 1u);
    activation = ComPtr<IMFActivate>(activations[0]);
    activations[0]->Release();
    CoTaskMemFree(activations);
    EXPECT_EQ(activation->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform.GetAddressOf())), S_OK);
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(transform->GetAttributes(attributes.GetAddressOf()), S_OK);
    EXPECT_EQ(attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1), S_OK);
    EXPECT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_H264).Get(), 0), S_OK);
    EXPECT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_NV12).Get(), 0), S_OK);
    EXPECT_EQ(transform.As(&events), S_OK);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
  }
  ~Started() { activation->ShutdownObject(); }

  // Waits for the next event; returns its type and the thread that queued it.
  std::pair<MediaEventType, std::thread::id> Next() {
    ComPtr<IMFMediaEvent> event;
    MediaEventType type = MEUnknown;
    if (SUCCEEDED(events->GetEvent(0, event.GetAddressOf()))) event->GetType(&type);
    return {type, MediaEvent::QueuingThread(event.Get())};
  }
  bool NothingWaits() {
    ComPtr<IMFMediaEvent> none;
    return events->GetEvent(MF_EVENT_FLAG_NO_WAIT, none.GetAddressOf()) == MF_E_NO_EVENTS_AVAILABLE;
  }
  LONGLONG Output() {
    MFT_OUTPUT_DATA_BUFFER buffer{0, nullptr, 0, nullptr};
    DWORD status = 0;
    LONGLONG time = -1;
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), S_OK);
    if (buffer.pSample != nullptr) {
      buffer.pSample->GetSampleTime(&time);
      buffer.pSample->Release();
    }
    return time;
  }

  ScopedMachine machine;
  ComPtr<IMFActivate> activation;
  ComPtr<IMFTransform> transform;
  ComPtr<IMFMediaEventGenerator> events;
};

constexpr MediaEventType kNeedInput = METransformNeedInput;
constexpr MediaEventType kHaveOutput = METransformHaveOutput;
constexpr MediaEventType kDrainComplete = METransformDrainComplete;

EncoderDescription Threaded(const std::shared_ptr<Gate>& gate) {
  EncoderDescription encoder = HardwareEncoder(L"Threaded Encoder", kGpu);
  Gate::Install(gate, encoder);
  return encoder;
}

TEST(EncodeWorkerTest, ProcessInputReturnsAtOnceAndTheDriversThreadAnnouncesTheOutputWhenItIsDone) {
  auto gate = std::make_shared<Gate>();
  Started encoder(Threaded(gate));
  const std::thread::id host = std::this_thread::get_id();
  const auto first = encoder.Next();
  EXPECT_EQ(first.first, kNeedInput);
  EXPECT_NE(first.second, host);  // even the first request comes from the driver's thread

  // The picture is handed over and ProcessInput returns although its
  // encoding cannot finish until the gate opens; nothing is announced yet.
  ASSERT_EQ(encoder.transform->ProcessInput(0, Picture(0).Get(), 0), S_OK);
  gate->AwaitEntered(1);
  EXPECT_EQ(gate->entered.front().first, 0u);
  const std::thread::id worker = gate->entered.front().second;
  EXPECT_NE(worker, host);
  EXPECT_TRUE(encoder.NothingWaits());
  ComPtr<IMFSample> refused = Picture(333333);
  EXPECT_EQ(encoder.transform->ProcessInput(0, refused.Get(), 0), MF_E_NOTACCEPTING);  // a queue of one

  // Done, the picture comes out without a next input, then room for one more.
  gate->Open();
  const auto output = encoder.Next();
  EXPECT_EQ(output.first, kHaveOutput);
  EXPECT_EQ(output.second, worker);
  EXPECT_EQ(encoder.Output(), 0);
  const auto request = encoder.Next();
  EXPECT_EQ(request.first, kNeedInput);
  EXPECT_EQ(request.second, worker);
}

TEST(EncodeWorkerTest, AQueueOfTwoAsksForTwoPicturesAndTakesBothWhileTheFirstIsEncoded) {
  auto gate = std::make_shared<Gate>();
  EncoderDescription description = Threaded(gate);
  description.behaviour.inputQueueDepth = 2;
  Started encoder(description);
  EXPECT_EQ(encoder.Next().first, kNeedInput);
  EXPECT_EQ(encoder.Next().first, kNeedInput);
  ASSERT_EQ(encoder.transform->ProcessInput(0, Picture(0).Get(), 0), S_OK);
  ASSERT_EQ(encoder.transform->ProcessInput(0, Picture(333333).Get(), 0), S_OK);
  EXPECT_EQ(encoder.transform->ProcessInput(0, Picture(666666).Get(), 0), MF_E_NOTACCEPTING);
  gate->Open();
  for (const LONGLONG time : {0, 333333}) {
    EXPECT_EQ(encoder.Next().first, kHaveOutput);
    EXPECT_EQ(encoder.Output(), time);
    EXPECT_EQ(encoder.Next().first, kNeedInput);
  }
}

// A driver without low-latency mode keeps pictures back; a drain hands them
// out, says it is complete, and the encoder asks for nothing more until the
// stream starts again.
TEST(EncodeWorkerTest, HeldPicturesComeOutOnADrainFollowedByDrainComplete) {
  auto gate = std::make_shared<Gate>();
  gate->Open();
  EncoderDescription description = Threaded(gate);
  description.behaviour.heldPictures = 2;
  Started encoder(description);
  for (const LONGLONG time : {0, 333333, 666666}) {
    EXPECT_EQ(encoder.Next().first, kNeedInput);
    ASSERT_EQ(encoder.transform->ProcessInput(0, Picture(time).Get(), 0), S_OK);
  }
  EXPECT_EQ(encoder.Next().first, kHaveOutput);  // the third picture pushes the first one out
  EXPECT_EQ(encoder.Output(), 0);
  EXPECT_EQ(encoder.Next().first, kNeedInput);
  ASSERT_EQ(encoder.transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  for (const LONGLONG time : {333333, 666666}) {
    EXPECT_EQ(encoder.Next().first, kHaveOutput);
    EXPECT_EQ(encoder.Output(), time);
  }
  EXPECT_EQ(encoder.Next().first, kDrainComplete);
  EXPECT_EQ(encoder.transform->ProcessInput(0, Picture(999999).Get(), 0), MF_E_NOTACCEPTING);  // the request is void
  EXPECT_TRUE(encoder.NothingWaits());
  ASSERT_EQ(encoder.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
  EXPECT_EQ(encoder.Next().first, kNeedInput);
}

// The sample goes back to its owner once the encoder has read it (or
// dropped it), not when its output is collected.
TEST(EncodeWorkerTest, ATrackedSampleCallsItsOwnerBackWhenTheEncoderLetsGoOfIt) {
  struct Owner : IMFAsyncCallback {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
      ComPtr<IUnknown> object;
      EXPECT_EQ(result->GetObject(object.GetAddressOf()), S_OK);
      std::lock_guard<std::mutex> lock(mutex);
      returned.push_back(std::this_thread::get_id());
      changed.notify_all();
      return S_OK;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> returned;
  };
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped input" : "encoded input");
    auto gate = std::make_shared<Gate>();
    EncoderDescription description = Threaded(gate);
    if (dropped) description.behaviour.droppedInputs = {0};
    Started encoder(description);
    EXPECT_EQ(encoder.Next().first, kNeedInput);
    Owner owner;
    {
      ComPtr<IMFTrackedSample> tracked;
      ASSERT_EQ(MFCreateTrackedSample(tracked.GetAddressOf()), S_OK);
      ComPtr<IMFSample> sample;
      ASSERT_EQ(tracked.As(&sample), S_OK);
      ComPtr<IMFMediaBuffer> buffer;
      MFCreateMemoryBuffer(kSize * kSize * 3 / 2, buffer.GetAddressOf());
      buffer->SetCurrentLength(kSize * kSize * 3 / 2);
      sample->AddBuffer(buffer.Get());
      sample->SetSampleTime(0);
      ASSERT_EQ(tracked->SetAllocator(&owner, nullptr), S_OK);
      EXPECT_EQ(tracked->SetAllocator(&owner, nullptr), MF_E_NOTACCEPTING);  // one owner
      ASSERT_EQ(encoder.transform->ProcessInput(0, sample.Get(), 0), S_OK);
    }
    // A memory sample is copied as ProcessInput takes it: it is back before the picture is encoded.
    {
      std::unique_lock<std::mutex> lock(owner.mutex);
      owner.changed.wait(lock, [&] { return !owner.returned.empty(); });
    }
    EXPECT_EQ(owner.returned.size(), 1u);
    gate->Open();
    // Encoded: an output, then room; dropped: room only.
    if (!dropped) {
      EXPECT_EQ(encoder.Next().first, kHaveOutput);
      encoder.Output();
    }
    EXPECT_EQ(encoder.Next().first, kNeedInput);
  }
}
}  // namespace
