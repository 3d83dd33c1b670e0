// The second form of sink: each access unit with its time stamp, duration,
// type and whether it is a still desktop's picture sent again, on both
// capture backends and for host bitmaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "facade/Encoder.h"
#include "tests/engine/NativeCaptureHost.h"
#include "tests/support/EncoderGate.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

constexpr std::int64_t kDuration = static_cast<std::int64_t>(kCaptureFrameDuration);

struct BackendCase {
  const char* name;
  std::uint32_t osBuild;
  const wchar_t* backend;
};

void PrintTo(const BackendCase& backend, std::ostream* out) { *out << backend.name; }

class FrameInfoSinkTest : public ::testing::TestWithParam<BackendCase> {};

// One poll per frame interval on a desktop that changes once and then stands
// still: a new picture, empty polls, the same picture again after a second,
// a change. Each unit is stamped with its poll's slot, and only the repeat says so.
TEST_P(FrameInfoSinkTest, CapturedUnitsCarryTheirSlotAndTheRepeatIsFlagged) {
  MachineDescription description = CaptureMachine();
  description.osVersion.build = GetParam().osBuild;
  ScopedMachine machine(description);
  machine->Clock().Set(10'000);
  Encoder encoder;
  UnitCollector collector;
  ASSERT_EQ(encoder.SetupWithFrameInfo(kCaptureWidth, kCaptureHeight, 1000000, 30.0f, 0.0f, collector.Sink(),
                                       machine->MonitorHandle(0, 0)),
            0)
      << encoder.LastError();
  ASSERT_EQ(encoder.CaptureBackend(), GetParam().backend);
  ASSERT_EQ(encoder.EncodeCapturedFrame(), 0) << HostLastError(encoder);  // slot 0: the first picture
  for (int slot = 1; slot <= 3; ++slot) ASSERT_EQ(encoder.EncodeCapturedFrame(), 1) << slot;
  machine->Clock().Advance(1000);
  ASSERT_EQ(encoder.EncodeCapturedFrame(), 0) << HostLastError(encoder);  // slot 4: sent again
  machine->Monitors().ChangeDesktop(0, machine->Clock().NowMilliseconds());
  ASSERT_EQ(encoder.EncodeCapturedFrame(), 0) << HostLastError(encoder);  // slot 5: a new picture

  EXPECT_EQ(collector.Timestamps(), (std::vector<std::int64_t>{0, 4 * kDuration, 5 * kDuration}));
  EXPECT_EQ(collector.Redelivered(), (std::vector<bool>{false, true, false}));
  for (const ReceivedUnit& unit : collector.units) EXPECT_EQ(unit.duration, kDuration);
  ASSERT_EQ(collector.units.size(), 3u);
  EXPECT_EQ(collector.units[0].type, Encoder::FrameType::IDR);
  EXPECT_EQ(collector.units[1].type, Encoder::FrameType::P);
  EXPECT_EQ(DecodeH264(collector.Stream()).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Backends, FrameInfoSinkTest,
                         ::testing::Values(BackendCase{"DesktopDuplication", kBuildWithoutGraphicsCapture,
                                                       L"Desktop Duplication"},
                                           BackendCase{"WindowsGraphicsCapture", 22631, L"Windows Graphics Capture"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A captured frame the encoder cannot take now: it is dropped, and its
// poll's slot goes with it, so the units after it keep the time of their
// own polls. The encoder is held busy from its second picture on.
struct BusyEncoder {
  const char* name;
  std::uint32_t inputQueueDepth;  // pictures it takes before one is done
  int takenWhileBusy;             // polls whose pictures it takes meanwhile
};

void PrintTo(const BusyEncoder& busy, std::ostream* out) { *out << busy.name; }

class DroppedCapturedFrameTest : public ::testing::TestWithParam<BusyEncoder> {};

TEST_P(DroppedCapturedFrameTest, KeepsItsSlotAndLaterUnitsTheirs) {
  const BusyEncoder& busy = GetParam();
  auto gate = std::make_shared<EncoderGate>(/*firstHeldPicture=*/1);
  MachineDescription description = CaptureMachine();
  EncoderGate::Install(gate, description.encoders.front());
  description.encoders.front().behaviour.inputQueueDepth = busy.inputQueueDepth;
  ScopedMachine machine(description);
  Encoder encoder;
  UnitCollector collector;
  ASSERT_EQ(encoder.SetupWithFrameInfo(kCaptureWidth, kCaptureHeight, 1000000, 30.0f, 0.0f, collector.Sink(),
                                       machine->MonitorHandle(0, 0)),
            0)
      << encoder.LastError();
  auto poll = [&] {
    ChangeDesktop(*machine);
    return encoder.EncodeCapturedFrame();
  };
  ASSERT_EQ(poll(), 0) << HostLastError(encoder);
  for (int taken = 1; taken <= busy.takenWhileBusy; ++taken) ASSERT_EQ(poll(), 0) << taken << HostLastError(encoder);
  EXPECT_EQ(poll(), 1);
  EXPECT_EQ(encoder.Statistics().droppedFrames, 1u);
  EXPECT_EQ(DiagnosticField(encoder.DiagnosticState(), L"noInputTicks"),
            busy.inputQueueDepth == 1 ? L"1" : L"0");  // only a full queue is a poll without a request
  gate->Open();
  ASSERT_EQ(encoder.Flush(), 0) << HostLastError(encoder);
  ASSERT_EQ(poll(), 0) << HostLastError(encoder);
  // The encoder asked again: the count of polls without a request starts over.
  EXPECT_EQ(DiagnosticField(encoder.DiagnosticState(), L"noInputTicks"), L"0");

  std::vector<std::int64_t> slots;
  for (int slot = 0; slot <= busy.takenWhileBusy; ++slot) slots.push_back(slot * kDuration);
  slots.push_back((busy.takenWhileBusy + 2) * kDuration);
  EXPECT_EQ(collector.Timestamps(), slots);
  EXPECT_EQ(DecodeH264(collector.Stream()).size(), slots.size());
}

INSTANTIATE_TEST_SUITE_P(Drops, DroppedCapturedFrameTest,
                         ::testing::Values(BusyEncoder{"NoInputRequest", 1, 1},
                                           // Every pooled surface is with the encoder: the frame has none to go to.
                                           BusyEncoder{"NoSurface", 12, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bitmaps through both forms of sink give the same bytes and types; the
// timed form adds one frame interval per Encode call, also for a second
// stream after a new Setup.
TEST(FrameInfoSinkBitmapTest, BothSinksGetTheSameUnitsAndBitmapsAreNeverRepeats) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder plain;
  FrameCollector plainFrames;
  Encoder timed;
  UnitCollector timedUnits;
  ASSERT_EQ(plain.Setup(64, 48, 500000, 25.0f, 2.0f, plainFrames.Sink()), 0) << plain.LastError();
  for (int round = 0; round < 2; ++round) {
    timedUnits.units.clear();
    ASSERT_EQ(timed.SetupWithFrameInfo(64, 48, 500000, 25.0f, 2.0f, timedUnits.Sink()), 0) << timed.LastError();
    for (int index = 0; index < 4; ++index) {
      Quenlor::BgraBitmap bitmap = DesktopBitmap(64, 48, index);
      ASSERT_EQ(timed.Encode(&bitmap), 0) << timed.LastError();
      if (round == 0) {
        ASSERT_EQ(plain.Encode(&bitmap), 0) << plain.LastError();
      }
    }
    EXPECT_EQ(timedUnits.Timestamps(), (std::vector<std::int64_t>{0, 400000, 800000, 1200000})) << round;
    EXPECT_EQ(timedUnits.Redelivered(), std::vector<bool>(4, false)) << round;
  }
  ASSERT_EQ(plainFrames.frames.size(), timedUnits.units.size());
  for (std::size_t index = 0; index < plainFrames.frames.size(); ++index) {
    EXPECT_EQ(timedUnits.units[index].data, plainFrames.frames[index].data) << index;
    EXPECT_EQ(timedUnits.units[index].type, plainFrames.frames[index].type) << index;
    EXPECT_EQ(timedUnits.units[index].duration, 400000) << index;
  }
}

TEST(FrameInfoSinkBitmapTest, AMissingSinkIsRefusedAsForTheFirstForm) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder encoder;
  EXPECT_EQ(encoder.SetupWithFrameInfo(64, 48, 500000, 25.0f, 2.0f, nullptr), static_cast<std::int32_t>(0x80070057));
  EXPECT_EQ(
      HostLastError(encoder),
      L"Validate managed encoder setup failed (0x80070057): width=64, height=48, bitrate=500000, callback=missing");
}

}  // namespace
