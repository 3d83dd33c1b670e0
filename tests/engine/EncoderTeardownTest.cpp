// Disposing the encoder lets go of every encoder transform it made, the
// asynchronous hardware ones included: a BeginGetEvent still out when the
// transform shuts down, or a transform replaced after a hardware failure,
// must not leave a reference cycle that keeps a transform alive.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "emulation/machine/NamedMachines.h"
#include "emulation/mf/Async.h"
#include "emulation/mf/encoders/H264EncoderTransform.h"
#include "facade/Encoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

struct TeardownCase {
  const char* name;
  const char* machine;
  // Hardware encoders stop asking for input after this many: the engine's
  // wait for a request runs out and leaves its BeginGetEvent out at Dispose.
  std::optional<std::uint64_t> requestsInputFor;
  int frames;
};
void PrintTo(const TeardownCase& testCase, std::ostream* out) { *out << testCase.name; }

class EncoderTeardownTest : public testing::TestWithParam<TeardownCase> {};

TEST_P(EncoderTeardownTest, DisposeLeavesNoEncoderTransformAlive) {
  const TeardownCase& testCase = GetParam();
  auto description = QuenlorEmulation::FindNamedMachine(testCase.machine);
  ASSERT_TRUE(description.has_value());
  for (QuenlorEmulation::EncoderDescription& encoder : description->encoders) {
    if (encoder.hardware) encoder.behaviour.requestsInputFor = testCase.requestsInputFor;
  }
  ScopedMachine machine(*description);
  const std::size_t transformsBefore = QuenlorEmulation::LiveEncoderTransformCount();
  std::size_t expectedFrames = 0;
  {
    Quenlor::Encoder encoder;
    FrameCollector collector;
    ASSERT_EQ(encoder.Setup(320, 240, 1000000, 30.0f, 0.0f, collector.Sink()), 0) << HostLastError(encoder);
    ASSERT_TRUE(encoder.IsHardwareAccelerated());
    for (int index = 0; index < testCase.frames; ++index) {
      Quenlor::BgraBitmap bitmap = DesktopBitmap(320, 240, index);
      const bool requested =
          !testCase.requestsInputFor || static_cast<std::uint64_t>(index) < *testCase.requestsInputFor;
      // A frame the encoder asked for comes back; the others are dropped.
      if (requested) {
        ASSERT_EQ(encoder.Encode(&bitmap), 0) << index << ": " << HostLastError(encoder);
        ++expectedFrames;
      } else {
        encoder.Encode(&bitmap);
      }
    }
    ASSERT_EQ(collector.frames.size(), expectedFrames);
    encoder.Dispose();
  }
  // A shut-down queue's last answer may still be on the platform's work
  // queue; once it has run, nothing may hold a transform.
  QuenlorEmulation::FinishPostedCallbacks();
  EXPECT_EQ(QuenlorEmulation::LiveEncoderTransformCount(), transformsBefore);
}

INSTANTIATE_TEST_SUITE_P(Machines, EncoderTeardownTest,
                         testing::Values(TeardownCase{"DefaultGpu", "default", std::nullopt, 4},
                                         TeardownCase{"DefaultGpuWithARequestOut", "default", 2, 3},
                                         // The failing GPU dies at frame 10; its spare takes over.
                                         TeardownCase{"FailingGpuRecovered", "failing-gpu", std::nullopt, 14}),
                         [](const testing::TestParamInfo<TeardownCase>& info) { return std::string(info.param.name); });

}  // namespace
