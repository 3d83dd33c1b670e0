// What the facade keeps between calls: a failed Setup lets go of the sink,
// and the host's texts join the facade's and the engine's in a fixed way.
#include <gtest/gtest.h>

#include <memory>

#include "facade/Encoder.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

TEST(FacadeStateTest, AFailedSetupLetsGoOfTheSinkItWasGiven) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder encoder;
  auto held = std::make_shared<int>(0);
  machine->Faults().Fail("MFStartup", E_FAIL);
  EXPECT_LT(
      encoder.Setup(32, 32, 500000, 30, 0, [held](std::vector<std::uint8_t>, std::int32_t, Encoder::FrameType) {}), 0);
  // Whatever the sink holds is released with it, not kept until the next Setup.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(FacadeStateTest, LastErrorAndFailuresJoinTheFacadesTextAndTheEnginesInOrder) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder encoder;
  ASSERT_EQ(encoder.Setup(32, 32, 500000, 30, 0, [](std::vector<std::uint8_t>, std::int32_t, Encoder::FrameType) {}),
            0);
  // Alone, each text is the whole answer, with no separator.
  const std::wstring engineError = encoder.LastError();
  const std::wstring engineFailures = encoder.DiagnosticFailures();
  ASSERT_TRUE(StartsWith(engineError, L"Enumerate hardware H.264 encoders failed ["));
  ASSERT_TRUE(StartsWith(engineFailures, L"nativeFailureEvents=1, nativeFailureKinds=1; [1] "));
  // Together, the facade's text comes first.
  EXPECT_LT(encoder.Encode(nullptr), 0);
  const std::wstring facade = L"Validate managed bitmap failed: bitmap is null (0x80004003)";
  EXPECT_EQ(encoder.LastError(), facade + L"; native=" + engineError);
  EXPECT_EQ(encoder.DiagnosticFailures(), facade + L"; " + engineFailures);
}

}  // namespace
