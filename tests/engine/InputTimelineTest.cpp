// The input side in numbers: time stamps keep pace with the caller when an
// asynchronous encoder asks for nothing, and the input buffer is as large as
// the frame or the encoder's request, whichever is larger.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr int kWidth = 64;
constexpr int kHeight = 64;
constexpr std::uint64_t kFrameDuration = 333333;  // 30 frames per second in 100 ns units
constexpr std::uint64_t kFrameBytes = kWidth * kHeight * 3 / 2;

HRESULT Encode(MediaFoundationH264Encoder& engine, int index, std::vector<EncodedFrame>& frames) {
  Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth, kHeight, index);
  return engine.EncodeBgra(bitmap.Pixels(), bitmap.Stride(), frames);
}

TEST(InputTimelineTest, AFrameDroppedForWantOfAnInputRequestStillTakesItsPlaceInTime) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) { encoder.asynchronous = true; }));
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(kWidth, kHeight, 1000000, 30, 0, nullptr), S_OK);
  std::vector<EncodedFrame> frames;
  machine->Trace().Start();
  ASSERT_EQ(Encode(engine, 0, frames), S_OK);
  // Frame 1 uses the request that came after frame 0; then the encoder's
  // events stay out of sight, so frame 2 finds no request and is dropped.
  auto& silence = machine->Faults().Fail("IMFMediaEventGenerator::GetEvent", MF_E_NO_EVENTS_AVAILABLE).Always();
  ASSERT_EQ(Encode(engine, 1, frames), S_OK);
  ASSERT_EQ(Encode(engine, 2, frames), S_OK);
  machine->Faults().Clear();
  ASSERT_GE(silence.FailedCalls(), 2u);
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
  ScopedMachine machine(SoftwareMachine([&](EncoderDescription& encoder) { encoder.behaviour.inputSize = c.requested; }));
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
