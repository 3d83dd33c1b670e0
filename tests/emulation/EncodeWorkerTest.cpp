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
#include "platform/Platform.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::MediaEvent;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

constexpr LUID kGpu{0x7E7E, 0};
constexpr UINT32 kSize = 64;

// Holds the encoder's engine busy until the test lets it go. An encoder that
// works on the host's thread is not held, so that the test fails instead of
// waiting for itself.
struct Gate {
  void Enter(std::uint64_t input) {
    std::unique_lock<std::mutex> lock(mutex);
    entered.push_back({input, std::this_thread::get_id()});
    changed.notify_all();
    if (std::this_thread::get_id() != host) changed.wait(lock, [this] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  const std::thread::id host = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::pair<std::uint64_t, std::thread::id>> entered;
};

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

TEST(EncodeWorkerTest, OutputEventsComeFromTheEncodersThreadWhileTheHostGoesOn) {
  auto gate = std::make_shared<Gate>();
  EncoderDescription encoder = HardwareEncoder(L"Threaded Encoder", kGpu);
  encoder.behaviour.encodesOnWorkerThread = true;
  encoder.behaviour.beforeEncoding = [gate](std::uint64_t input) { gate->Enter(input); };
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", kGpu)}, {encoder}));

  const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** activations = nullptr;
  UINT32 count = 0;
  ASSERT_EQ(MFTEnum2(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE, nullptr, &h264, nullptr, &activations, &count),
            S_OK);
  ASSERT_EQ(count, 1u);
  ComPtr<IMFActivate> activation(activations[0]);
  activations[0]->Release();
  CoTaskMemFree(activations);
  ComPtr<IMFTransform> transform;
  ASSERT_EQ(activation->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform.GetAddressOf())), S_OK);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(transform->GetAttributes(attributes.GetAddressOf()), S_OK);
  ASSERT_EQ(attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1), S_OK);
  ASSERT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_H264).Get(), 0), S_OK);
  ASSERT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_NV12).Get(), 0), S_OK);
  ComPtr<IMFMediaEventGenerator> events;
  ASSERT_EQ(transform.As(IID_IMFMediaEventGenerator, &events), S_OK);
  ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
  ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);

  // Waits for the next event; returns its type and the thread that queued it.
  auto next = [&] {
    ComPtr<IMFMediaEvent> event;
    MediaEventType type = MEUnknown;
    if (SUCCEEDED(events->GetEvent(0, event.GetAddressOf()))) event->GetType(&type);
    return std::pair{type, MediaEvent::QueuingThread(event.Get())};
  };
  const std::thread::id host = std::this_thread::get_id();
  EXPECT_EQ(next().first, static_cast<MediaEventType>(METransformNeedInput));

  // The first picture is handed over and ProcessInput returns although its
  // encoding cannot finish until the gate opens.
  ASSERT_EQ(transform->ProcessInput(0, Picture(0).Get(), 0), S_OK);
  std::thread::id worker;
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->changed.wait(lock, [&] { return !gate->entered.empty(); });
    EXPECT_EQ(gate->entered.front().first, 0u);
    worker = gate->entered.front().second;
  }
  EXPECT_NE(worker, host);
  const auto request = next();
  EXPECT_EQ(request.first, static_cast<MediaEventType>(METransformNeedInput));
  EXPECT_EQ(request.second, worker);
  ComPtr<IMFMediaEvent> none;
  EXPECT_EQ(events->GetEvent(MF_EVENT_FLAG_NO_WAIT, none.GetAddressOf()), MF_E_NO_EVENTS_AVAILABLE);

  // The picture done, the encoder's thread announces it as it takes the next.
  gate->Open();
  ASSERT_EQ(transform->ProcessInput(0, Picture(333333).Get(), 0), S_OK);
  const auto output = next();
  EXPECT_EQ(output.first, static_cast<MediaEventType>(METransformHaveOutput));
  EXPECT_EQ(output.second, worker);
  MFT_OUTPUT_DATA_BUFFER buffer{0, nullptr, 0, nullptr};
  DWORD status = 0;
  ASSERT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), S_OK);
  ASSERT_NE(buffer.pSample, nullptr);
  LONGLONG time = -1;
  EXPECT_EQ(buffer.pSample->GetSampleTime(&time), S_OK);
  EXPECT_EQ(time, 0);
  buffer.pSample->Release();
  EXPECT_EQ(activation->ShutdownObject(), S_OK);
}

}  // namespace
