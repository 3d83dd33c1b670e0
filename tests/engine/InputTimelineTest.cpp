// The input side in numbers: time stamps keep pace with the caller when an
// asynchronous encoder asks for nothing, and the input buffer is as large as
// the frame or the encoder's request, whichever is larger.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/EncoderGate.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr LUID kGpu{0x7E70, 0};
constexpr int kWidth = 64;
constexpr int kHeight = 64;
constexpr std::uint64_t kFrameDuration = 333333;  // 30 frames per second in 100 ns units
constexpr std::uint64_t kFrameBytes = kWidth * kHeight * 3 / 2;

HRESULT Encode(MediaFoundationH264Encoder& engine, int index, std::vector<EncodedFrame>& frames) {
  Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth, kHeight, index);
  return engine.EncodeBgra(bitmap.Pixels(), bitmap.Stride(), frames);
}

// A hardware encoder still busy with frame 1 asks for nothing while frame 2
// comes: frame 2 is dropped after a bounded wait, counted, and keeps its
// place in time. Under the manual clock the waits run out only while the
// worker is held; once the gate opens the engine waits for the events.
TEST(InputTimelineTest, AFrameDroppedForWantOfAnInputRequestStillTakesItsPlaceInTime) {
  auto gate = std::make_shared<EncoderGate>(/*firstHeldPicture=*/1);
  EncoderDescription encoder = HardwareEncoder(L"Busy", kGpu);
  EncoderGate::Install(gate, encoder);
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", kGpu)}, {encoder}));
  machine->Clock().Set(1000);
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(kWidth, kHeight, 1000000, 30, 0, nullptr), S_OK);
  ASSERT_TRUE(engine.IsHardwareAccelerated());
  std::vector<EncodedFrame> frames;
  machine->Trace().Start();
  ASSERT_EQ(Encode(engine, 0, frames), S_OK);
  ASSERT_EQ(Encode(engine, 1, frames), S_OK);  // held: no output and no request yet
  ASSERT_EQ(Encode(engine, 2, frames), S_OK);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L"noInputTicks=1, droppedFrames=1,")) << engine.DiagnosticState();
  EXPECT_EQ(HostFailures(engine), L"");  // the encoder is busy, not silent
  gate->Open();
  ASSERT_EQ(Encode(engine, 3, frames), S_OK);
  EXPECT_EQ(machine->Trace().Values("IMFSample::SetSampleTime"),
            (std::vector<std::uint64_t>{0, kFrameDuration, 3 * kFrameDuration}));
  EXPECT_EQ(frames.size(), 3u);
}

struct BufferCase {
  const char* name;
  std::uint32_t requested;  // the input stream's cbSize
  std::uint64_t expected;
};

void PrintTo(const BufferCase& bufferCase, std::ostream* out) { *out << bufferCase.name; }

class InputBufferSizeTest : public testing::TestWithParam<BufferCase> {};

TEST_P(InputBufferSizeTest, IsTheLargerOfTheFrameAndTheRequest) {
  const BufferCase& c = GetParam();
  ScopedMachine machine(
      SoftwareMachine([&](EncoderDescription& encoder) { encoder.behaviour.inputSize = c.requested; }));
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(kWidth, kHeight, 1000000, 30, 0, nullptr), S_OK);
  std::vector<EncodedFrame> frames;
  machine->Trace().Start();
  ASSERT_EQ(Encode(engine, 0, frames), S_OK);
  const auto sizes = machine->Trace().Values("MFCreateMemoryBuffer");
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), c.expected);  // the input buffer comes before any output buffer
  EXPECT_EQ(machine->Trace().Values("IMFMediaBuffer::SetCurrentLength").front(), kFrameBytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InputBufferSizeTest,
                         testing::Values(BufferCase{"NoRequest", 0, kFrameBytes},
                                         BufferCase{"SmallerRequest", 1000, kFrameBytes},
                                         BufferCase{"LargerRequest", 100000, 100000}),
                         [](const testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

}  // namespace
