// Hosts that call back into the encoder from the frame sink, and hosts that
// call one encoder from two threads at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "facade/Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::ScopedMachine;
using QuenlorTest::FrameCollector;

constexpr std::int32_t Code(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

// A synchronous software encoder that hands back three samples per input, so
// that one call delivers three frames.
QuenlorEmulation::MachineDescription ThreeFramesPerCall() {
  return QuenlorTest::SoftwareMachine(
      [](QuenlorTest::EncoderDescription& encoder) { encoder.behaviour.outputsPerInput = 3; });
}

// Something a sink captures by value. When the sink is destroyed while it
// runs, its canary dies with it, which the sink sees in a flag that lives
// outside it; the heap text makes the freed sink visible to ASan too.
struct SinkCanary {
  static inline bool destroyed = false;
  std::string heapText = std::string(64, 'c');
  SinkCanary() = default;
  SinkCanary(const SinkCanary&) = default;
  ~SinkCanary() { destroyed = true; }
  // Runs `call` and tells whether this canary survived it.
  template <class Call>
  bool Survives(Call&& call) const {
    destroyed = false;
    call();
    return !destroyed && heapText == std::string(64, 'c');
  }
};

// The sinks below reach the test's state through a static pointer rather
// than a capture, so that the test stays sound when a sink is freed early.

TEST(EncoderReentrancyTest, DisposeInsideTheSinkEndsDeliveryForThatCall) {
  ScopedMachine machine(ThreeFramesPerCall());
  Encoder encoder;
  struct State {
    Encoder* encoder;
    int delivered = 0;
    std::size_t firstLength = 0;
    bool canaryAliveAfterDispose = false;
  };
  static State* state;
  State local{&encoder};
  state = &local;
  ASSERT_EQ(encoder.Setup(320, 240, 1000000, 30, 0,
                          [canary = SinkCanary()](std::vector<std::uint8_t> data, std::int32_t, Encoder::FrameType) {
                            ++state->delivered;
                            state->firstLength = data.size();
                            state->canaryAliveAfterDispose = canary.Survives([] { state->encoder->Dispose(); });
                          }),
            0);
  const int& delivered = local.delivered;
  machine->Trace().Start();
  Quenlor::BgraBitmap bitmap = QuenlorTest::DesktopBitmap(320, 240, 0);
  EXPECT_EQ(encoder.Encode(&bitmap), Code(0x80004005));
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(local.canaryAliveAfterDispose) << "Dispose destroyed the sink while it ran";
  // The two frames left in the call were not delivered, and say why.
  EXPECT_EQ(QuenlorTest::HostLastError(encoder),
            L"Validate managed encoder output failed: disposed=True, callback=missing, bytes=" +
                std::to_wstring(local.firstLength));
  EXPECT_EQ(machine->Trace().Count("MFShutdown"), 1u);
  EXPECT_EQ(encoder.Encode(&bitmap), Code(0xC00D3E85));
  EXPECT_EQ(delivered, 1);
}

TEST(EncoderReentrancyTest, SetupInsideTheSinkTakesEffectForLaterCalls) {
  ScopedMachine machine(ThreeFramesPerCall());
  Encoder encoder;
  FrameCollector second;
  struct State {
    Encoder* encoder;
    FrameCollector* second;
    int firstSinkFrames = 0;
    bool canaryAliveAfterSetup = false;
    std::int32_t innerSetup = -1;
  };
  static State* state;
  State local{&encoder, &second};
  state = &local;
  ASSERT_EQ(encoder.Setup(320, 240, 1000000, 30, 0,
                          [canary = SinkCanary()](std::vector<std::uint8_t>, std::int32_t, Encoder::FrameType) {
                            if (state->firstSinkFrames++ != 0) return;
                            state->canaryAliveAfterSetup = canary.Survives([] {
                              state->innerSetup = state->encoder->Setup(160, 120, 500000, 30, 0, state->second->Sink());
                            });
                          }),
            0);
  const int& firstSinkFrames = local.firstSinkFrames;
  Quenlor::BgraBitmap large = QuenlorTest::DesktopBitmap(320, 240, 0);
  EXPECT_EQ(encoder.Encode(&large), 0);
  EXPECT_EQ(local.innerSetup, 0);
  EXPECT_TRUE(local.canaryAliveAfterSetup) << "Setup destroyed the sink while it ran";
  // The call that was running finishes with the sink it started with.
  EXPECT_EQ(firstSinkFrames, 3);
  EXPECT_TRUE(second.frames.empty());

  EXPECT_EQ(encoder.Encode(&large), Code(0x80070057));  // the new size rules now
  Quenlor::BgraBitmap small = QuenlorTest::DesktopBitmap(160, 120, 1);
  EXPECT_EQ(encoder.Encode(&small), 0);
  EXPECT_EQ(firstSinkFrames, 3);
  ASSERT_EQ(second.frames.size(), 3u);
  EXPECT_EQ(second.frames[0].type, Encoder::FrameType::IDR);
  const auto pictures = QuenlorTest::DecodeH264(second.frames[0].data);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].width, 160);
  EXPECT_EQ(pictures[0].height, 120);
}

TEST(EncoderReentrancyTest, CallsFromTheSinkOnTheCallingThreadWork) {
  ScopedMachine machine(QuenlorEmulation::MachineDescription::SoftwareOnly());
  Encoder encoder;
  FrameCollector collector;
  Quenlor::BgraBitmap next = QuenlorTest::DesktopBitmap(64, 64, 1);
  std::int32_t nestedEncode = -1;
  std::int32_t forced = -1;
  std::wstring name;
  ASSERT_EQ(encoder.Setup(64, 64, 1000000, 30, 0,
                          [&](std::vector<std::uint8_t> data, std::int32_t length, Encoder::FrameType type) {
                            collector.Sink()(std::move(data), length, type);
                            if (collector.frames.size() != 1) return;
                            name = encoder.EncoderName();
                            forced = encoder.ForceKeyFrame();
                            nestedEncode = encoder.Encode(&next);  // delivers the second frame from here
                          }),
            0);
  Quenlor::BgraBitmap first = QuenlorTest::DesktopBitmap(64, 64, 0);
  EXPECT_EQ(encoder.Encode(&first), 0);
  EXPECT_EQ(nestedEncode, 0);
  EXPECT_EQ(forced, 0);
  EXPECT_EQ(name, L"Microsoft H.264 Video Encoder MFT");
  ASSERT_EQ(collector.frames.size(), 2u);
  EXPECT_EQ(collector.frames[1].type, Encoder::FrameType::IDR);  // the key frame asked for from the sink
  EXPECT_EQ(QuenlorTest::DecodeH264(collector.Stream()).size(), 2u);
}

// Lets one thread wait for a step of another without any clock.
class Step {
 public:
  void Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

TEST(EncoderReentrancyTest, ACallOverlappingAnotherThreadsCallIsRefusedWithoutTouchingTheEngine) {
  ScopedMachine machine(QuenlorEmulation::MachineDescription::SoftwareOnly());
  Encoder encoder;
  Step insideSink;
  Step othersDone;
  int delivered = 0;
  ASSERT_EQ(encoder.Setup(64, 64, 1000000, 30, 0,
                          [&](std::vector<std::uint8_t>, std::int32_t, Encoder::FrameType) {
                            ++delivered;
                            if (delivered != 1) return;
                            insideSink.Done();
                            othersDone.Wait();
                          }),
            0);
  Quenlor::BgraBitmap bitmap = QuenlorTest::DesktopBitmap(64, 64, 0);
  std::int32_t ownResult = -1;
  std::thread owner([&] { ownResult = encoder.Encode(&bitmap); });
  insideSink.Wait();

  machine->Trace().Clear();
  machine->Trace().Start();
  Quenlor::BgraBitmap other = QuenlorTest::DesktopBitmap(64, 64, 1);
  FrameCollector intruder;
  EXPECT_EQ(encoder.Encode(&other), Encoder::kBusy);
  EXPECT_EQ(encoder.EncodeCapturedFrame(), Encoder::kBusy);
  EXPECT_EQ(encoder.ForceKeyFrame(), Encoder::kBusy);
  EXPECT_EQ(encoder.Setup(32, 32, 1000000, 30, 0, intruder.Sink()), Encoder::kBusy);
  encoder.Dispose();  // ignored
  EXPECT_EQ(QuenlorTest::HostLastError(encoder), Encoder::kBusyText);
  EXPECT_EQ(QuenlorTest::HostFailures(encoder), Encoder::kBusyText);
  EXPECT_EQ(encoder.EncoderName(), L"");
  EXPECT_EQ(encoder.DiagnosticState(), L"");
  EXPECT_EQ(encoder.CaptureBackend(), L"");
  EXPECT_FALSE(encoder.IsNativeCaptureActive());
  machine->Trace().Stop();
  EXPECT_TRUE(machine->Trace().Calls().empty()) << machine->Trace().Names().front();
  othersDone.Done();
  owner.join();

  // The owner's call finished undisturbed, and the encoder is intact for
  // whichever thread calls next.
  EXPECT_EQ(ownResult, 0);
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(encoder.Encode(&other), 0);
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(QuenlorTest::HostLastError(encoder).find(Encoder::kBusyText), std::wstring::npos);
  EXPECT_TRUE(intruder.frames.empty());
  EXPECT_EQ(encoder.EncoderName(), L"Microsoft H.264 Video Encoder MFT");
}

}  // namespace
