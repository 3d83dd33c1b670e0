// The statistics a host charts: counted since Setup, across a switch of
// encoder, and equal to what the sink received.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "emulation/machine/NamedMachines.h"
#include "facade/Encoder.h"
#include "tests/engine/NativeCaptureHost.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"

namespace {

using Quenlor::Encoder;
using Quenlor::EncoderKind;
using Quenlor::EncoderStatistics;
using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

std::uint64_t DeliveredBytes(const FrameCollector& collector) {
  std::uint64_t bytes = 0;
  for (const DeliveredFrame& frame : collector.frames) bytes += frame.data.size();
  return bytes;
}

std::uint64_t Delivered(const FrameCollector& collector, Encoder::FrameType type) {
  std::uint64_t count = 0;
  for (const DeliveredFrame& frame : collector.frames) count += frame.type == type ? 1 : 0;
  return count;
}

// The monitor's GPU encoder dies after 10 frames and the spare takes over:
// the counters go on across the switch and match what the sink got.
TEST(StatisticsTest, CountersGoOnAcrossARecoveryAndMatchTheSink) {
  ScopedMachine machine(*QuenlorEmulation::FindNamedMachine("failing-gpu"));
  Encoder encoder;
  FrameCollector collector;
  ASSERT_EQ(encoder.Setup(64, 48, 1000000, 30.0f, 0.0f, collector.Sink()), 0) << encoder.LastError();
  constexpr int kCalls = 30;
  for (int index = 0; index < kCalls; ++index) {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(64, 48, index);
    ASSERT_EQ(encoder.Encode(&bitmap), 0) << HostLastError(encoder);
  }
  const EncoderStatistics statistics = encoder.Statistics();
  EXPECT_EQ(statistics.version, EncoderStatistics::kVersion);
  EXPECT_EQ(statistics.encoderKind, EncoderKind::Hardware);
  EXPECT_EQ(statistics.calls, static_cast<std::uint64_t>(kCalls));
  EXPECT_EQ(statistics.recoveries, 1u);
  EXPECT_EQ(statistics.idrFrames, Delivered(collector, Encoder::FrameType::IDR));
  EXPECT_EQ(statistics.idrFrames, 2u);  // the first, and the switch
  EXPECT_EQ(statistics.intraFrames, 0u);
  EXPECT_EQ(statistics.predictedFrames, Delivered(collector, Encoder::FrameType::P));
  EXPECT_EQ(statistics.bytes, DeliveredBytes(collector));
  // Every call converted its bitmap once; the failed one twice, for each encoder.
  EXPECT_EQ(statistics.gpuConversions + statistics.cpuConversions, static_cast<std::uint64_t>(kCalls + 1));
  EXPECT_EQ(statistics.droppedFrames, 0u);
  EXPECT_EQ(statistics.capturePolls, 0u);
  // The diagnostic line counts the spare's stream alone.
  EXPECT_EQ(encoder.DiagnosticState().find(L", outputBytes=" + std::to_wstring(statistics.bytes) + L","),
            std::wstring::npos);
}

// A still desktop polled once per frame: the repeat after a second is counted
// as such, and the polls as the diagnostic line counts them.
TEST(StatisticsTest, CapturePollsAndRepeatsAreCounted) {
  ScopedMachine machine(CaptureMachine());
  machine->Clock().Set(20'000);
  CaptureHost host(*machine);
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  for (int call = 0; call < 3; ++call) ASSERT_EQ(host.Capture(), 1);
  machine->Clock().Advance(1000);
  ASSERT_EQ(host.Capture(), 0) << HostLastError(host.encoder);
  const EncoderStatistics statistics = host.encoder.Statistics();
  EXPECT_EQ(statistics.capturePolls, 5u);
  EXPECT_EQ(statistics.captureFrames, 2u);
  EXPECT_EQ(statistics.captureEmpty, 3u);
  EXPECT_EQ(statistics.redeliveredFrames, 1u);
  EXPECT_EQ(statistics.calls, 5u);
  EXPECT_EQ(statistics.gpuConversions, 2u);
  EXPECT_EQ(statistics.idrFrames + statistics.predictedFrames, 2u);
}

// An asynchronous encoder that stops asking for input: the pictures it does
// not take are dropped, and counted.
TEST(StatisticsTest, PicturesTheEncoderDoesNotTakeAreCountedAsDropped) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.asynchronous = true;
    encoder.behaviour.requestsInputFor = 2;
  }));
  Encoder encoder;
  FrameCollector collector;
  ASSERT_EQ(encoder.Setup(64, 48, 1000000, 30.0f, 0.0f, collector.Sink()), 0) << encoder.LastError();
  for (int index = 0; index < 4; ++index) {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(64, 48, index);
    ASSERT_EQ(encoder.Encode(&bitmap), 0) << HostLastError(encoder);
  }
  const EncoderStatistics statistics = encoder.Statistics();
  EXPECT_EQ(statistics.calls, 4u);
  EXPECT_EQ(statistics.droppedFrames, 2u);
  EXPECT_EQ(statistics.encoderKind, EncoderKind::Software);
}

TEST(StatisticsTest, AllZeroBeforeSetupAndAfterDisposeAndAnewAfterSetup) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder encoder;
  FrameCollector collector;
  EXPECT_EQ(encoder.Statistics().encoderKind, EncoderKind::None);
  EXPECT_EQ(encoder.Statistics().calls, 0u);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(encoder.Setup(64, 48, 1000000, 30.0f, 0.0f, collector.Sink()), 0) << encoder.LastError();
    EXPECT_EQ(encoder.Statistics().calls, 0u) << round;
    Quenlor::BgraBitmap bitmap = DesktopBitmap(64, 48, 0);
    ASSERT_EQ(encoder.Encode(&bitmap), 0) << HostLastError(encoder);
    EXPECT_EQ(encoder.Statistics().calls, 1u) << round;
    EXPECT_EQ(encoder.Statistics().idrFrames, 1u) << round;
    EXPECT_EQ(encoder.Statistics().cpuConversions, 1u) << round;
  }
  encoder.Dispose();
  EXPECT_EQ(encoder.Statistics().calls, 0u);
  EXPECT_EQ(encoder.Statistics().encoderKind, EncoderKind::None);
}

// The layout hosts were built against: the counters come from one shared
// list, and a reordered or inserted counter would move them under a host.
TEST(StatisticsTest, TheStructKeepsTheLayoutOfVersionOne) {
  const std::size_t released[] = {offsetof(EncoderStatistics, calls),
                                  offsetof(EncoderStatistics, idrFrames),
                                  offsetof(EncoderStatistics, intraFrames),
                                  offsetof(EncoderStatistics, predictedFrames),
                                  offsetof(EncoderStatistics, bytes),
                                  offsetof(EncoderStatistics, droppedFrames),
                                  offsetof(EncoderStatistics, redeliveredFrames),
                                  offsetof(EncoderStatistics, gpuConversions),
                                  offsetof(EncoderStatistics, cpuConversions),
                                  offsetof(EncoderStatistics, recoveries),
                                  offsetof(EncoderStatistics, capturePolls),
                                  offsetof(EncoderStatistics, captureFrames),
                                  offsetof(EncoderStatistics, captureEmpty)};
  EXPECT_EQ(offsetof(EncoderStatistics, version), 0u);
  EXPECT_EQ(offsetof(EncoderStatistics, encoderKind), 4u);
  for (std::size_t index = 0; index < std::size(released); ++index) {
    EXPECT_EQ(released[index], 8 + 8 * index) << "counter " << index;
  }
  EXPECT_EQ(sizeof(EncoderStatistics), 8 + 8 * std::size(released));
}

}  // namespace
