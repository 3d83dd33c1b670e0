// QueryInterface is an emulated call, so the engine's failures to query an
// encoder's interfaces are reached and named like any other step.
#include <gtest/gtest.h>

#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

TEST(InterfaceQueryFaultTest, ShutdownInterfaceRefusedAtTearDownIsRecorded) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(64, 64, 0, 30, 1, nullptr), S_OK);
  machine->Faults().Fail("IUnknown::QueryInterface", E_OUTOFMEMORY).WithKey(IID_IMFShutdown);
  engine.Shutdown();
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(), L"Query IMFShutdown on H.264 encoder failed [HRESULT=0x8007000E"))
      << engine.DiagnosticFailures();
}

TEST(InterfaceQueryFaultTest, EventGeneratorRefusedFailsTheAsynchronousEncodersSetup) {
  constexpr LUID kGpu{0x1A2B3, 0};
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", kGpu)}, {HardwareEncoder(L"GPU Encoder", kGpu)}));
  machine->Faults().Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_IMFMediaEventGenerator).Always();
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(64, 64, 0, 30, 1, nullptr), S_OK);  // the software encoder takes over
  EXPECT_FALSE(engine.IsHardwareAccelerated());
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(),
                       L"Query asynchronous H.264 encoder event generator failed [HRESULT=0x80004002"))
      << engine.DiagnosticFailures();
}

}  // namespace
