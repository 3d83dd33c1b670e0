// Flush hands out every picture the encoder holds: on every named machine
// as many frames come out as went in, and with an encoder that keeps
// pictures back the stream goes on after the drain and still decodes whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulation/machine/NamedMachines.h"
#include "facade/Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::FindNamedMachine;
using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::ScopedMachine;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

struct Stream {
  int Setup() {
    return encoder.Setup(kWidth, kHeight, 1000000, 30, 1,
                         [this](std::vector<std::uint8_t> data, std::int32_t, Encoder::FrameType) {
                           bytes.insert(bytes.end(), data.begin(), data.end());
                           ++frames;
                         });
  }
  int Encode(int index) {
    Quenlor::BgraBitmap bitmap = QuenlorTest::DesktopBitmap(kWidth, kHeight, index);
    return encoder.Encode(&bitmap);
  }
  std::size_t Decoded() const { return QuenlorTest::DecodeH264(bytes).size(); }

  Encoder encoder;
  std::vector<std::uint8_t> bytes;
  int frames = 0;
};

TEST(FlushTest, EveryNamedMachineGivesBackAsManyFramesAsWentIn) {
  constexpr int kFrames = 12;
  for (const auto& named : QuenlorEmulation::NamedMachines()) {
    SCOPED_TRACE(named.name);
    ScopedMachine machine(named.build());
    Stream stream;
    ASSERT_EQ(stream.Setup(), 0) << QuenlorTest::HostLastError(stream.encoder);
    for (int index = 0; index < kFrames; ++index) ASSERT_EQ(stream.Encode(index), 0) << index;
    EXPECT_EQ(stream.frames, kFrames);  // each in its own call
    ASSERT_EQ(stream.encoder.Flush(), 0) << QuenlorTest::HostLastError(stream.encoder);
    EXPECT_EQ(stream.frames, kFrames);
    EXPECT_EQ(stream.Decoded(), static_cast<std::size_t>(kFrames));
  }
}

TEST(FlushTest, AnEncoderThatKeepsPicturesBackHandsThemOutAndTheStreamGoesOn) {
  MachineDescription description = *FindNamedMachine("default");
  description.encoders.front().behaviour.heldPictures = 2;
  ScopedMachine machine(description);
  Stream stream;
  ASSERT_EQ(stream.Setup(), 0);
  for (int index = 0; index < 10; ++index) ASSERT_EQ(stream.Encode(index), 0) << index;
  EXPECT_EQ(stream.frames, 8);
  ASSERT_EQ(stream.encoder.Flush(), 0) << QuenlorTest::HostLastError(stream.encoder);
  EXPECT_EQ(stream.frames, 10);
  // The drained encoder asks for input again: the next frames go on the same stream.
  for (int index = 10; index < 13; ++index) ASSERT_EQ(stream.Encode(index), 0) << index;
  ASSERT_EQ(stream.encoder.Flush(), 0);
  EXPECT_EQ(stream.frames, 13);
  EXPECT_EQ(stream.Decoded(), 13u);
  EXPECT_EQ(QuenlorTest::HostFailures(stream.encoder), L"");
}

TEST(FlushTest, AfterDisposeFlushIsRefusedWithItsText) {
  ScopedMachine machine(QuenlorTest::SoftwareMachine([](QuenlorTest::EncoderDescription&) {}));
  Stream stream;
  ASSERT_EQ(stream.Setup(), 0);
  stream.encoder.Dispose();
  EXPECT_EQ(stream.encoder.Flush(), static_cast<std::int32_t>(0xC00D3E85));
  EXPECT_EQ(QuenlorTest::HostLastError(stream.encoder), L"Encoder.Flush called after shutdown (0xC00D3E85)");
}

}  // namespace
