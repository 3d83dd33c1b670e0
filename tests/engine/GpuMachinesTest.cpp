// The named machines under the engine: which encoder each one leads to, and why.
#include <gtest/gtest.h>

#include <ostream>

#include "emulation/machine/NamedMachines.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::FindNamedMachine;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::MediaFoundationH264Encoder;
using QuenlorTest::Contains;

// The monitor at `index` in the platform's own order, as a host finds it.
HMONITOR NthMonitor(int index) {
  struct Search {
    int remaining;
    HMONITOR found;
  } search{index, nullptr};
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        auto* state = reinterpret_cast<Search*>(data);
        if (state->remaining-- > 0) return TRUE;
        state->found = monitor;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct SelectionCase {
  const char* machine;
  int monitor;  // -1: no monitor given
  std::wstring encoderName;
  bool hardware;
  std::wstring adapterFields;   // the adapter part of the diagnostic line
  std::wstring conversion;      // where BGRA becomes NV12
  std::wstring lastError = {};  // why hardware was not used, when it was not
};

void PrintTo(const SelectionCase& value, std::ostream* out) {
  *out << value.machine << (value.monitor < 0 ? "" : " monitor ")
       << (value.monitor < 0 ? "" : std::to_string(value.monitor));
}

class NamedMachineSelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(NamedMachineSelectionTest, ChoosesTheExpectedEncoder) {
  const SelectionCase& expected = GetParam();
  const auto description = FindNamedMachine(expected.machine);
  ASSERT_TRUE(description.has_value());
  ScopedMachine machine(*description);
  const HMONITOR monitor = expected.monitor < 0 ? nullptr : NthMonitor(expected.monitor);
  ASSERT_TRUE(expected.monitor < 0 || monitor != nullptr);
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(320, 240, 1000000, 30.0f, 1.0f, monitor), S_OK) << engine.LastError();
  EXPECT_EQ(engine.EncoderName(), expected.encoderName);
  EXPECT_EQ(engine.IsHardwareAccelerated(), expected.hardware);
  EXPECT_TRUE(Contains(engine.DiagnosticState(), expected.adapterFields)) << engine.DiagnosticState();
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L", conversion=" + expected.conversion + L", "))
      << engine.DiagnosticState();
  EXPECT_EQ(engine.LastError(), expected.lastError);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NamedMachineSelectionTest,
    testing::Values(
        SelectionCase{"default", -1, L"Quenlor Virtual GPU H.264 Encoder MFT [Quenlor Virtual Discrete GPU]", true,
                      L"adapter=Quenlor Virtual Discrete GPU, vendorId=0x10DE, deviceId=0x2704,", L"gpu"},
        SelectionCase{"default", 0, L"Quenlor Virtual GPU H.264 Encoder MFT [Quenlor Virtual Discrete GPU]", true,
                      L"adapter=Quenlor Virtual Discrete GPU, vendorId=0x10DE, deviceId=0x2704,", L"gpu"},
        SelectionCase{"software-only", -1, L"Microsoft H.264 Video Encoder MFT", false,
                      L"adapter=none, vendorId=0x0, deviceId=0x0,", L"cpu",
                      L"Enumerate hardware H.264 encoders failed [HRESULT=0xC00D5212, name=MF_E_TOPO_CODEC_NOT_FOUND] "
                      L"(No suitable codec was found for the media type.)"},
        // Without a monitor the adapters come in the platform's order: the discrete GPU first.
        SelectionCase{"hybrid-laptop", -1,
                      L"Quenlor Virtual Discrete H.264 Encoder MFT [Quenlor Virtual Laptop Discrete GPU]", true,
                      L"adapter=Quenlor Virtual Laptop Discrete GPU, vendorId=0x10DE, deviceId=0x28E0,", L"gpu"},
        // With the monitor, its adapter comes first although the other encoder is better.
        SelectionCase{"hybrid-laptop", 0,
                      L"Quenlor Virtual Integrated H.264 Encoder MFT [Quenlor Virtual Integrated GPU]", true,
                      L"adapter=Quenlor Virtual Integrated GPU, vendorId=0x8086, deviceId=0xA7A0,", L"gpu"},
        SelectionCase{"two-gpus", 0, L"Quenlor Virtual GPU A H.264 Encoder MFT [Quenlor Virtual GPU A]", true,
                      L"adapter=Quenlor Virtual GPU A, vendorId=0x10DE, deviceId=0x2704,", L"gpu"},
        SelectionCase{"two-gpus", 1, L"Quenlor Virtual GPU B H.264 Encoder MFT [Quenlor Virtual GPU B]", true,
                      L"adapter=Quenlor Virtual GPU B, vendorId=0x1002, deviceId=0x744C,", L"gpu"},
        SelectionCase{"no-video-processor", 0,
                      L"Quenlor Virtual GPU H.264 Encoder MFT [Quenlor Virtual GPU Without Video Processor]", true,
                      L"adapter=Quenlor Virtual GPU Without Video Processor, vendorId=0x10DE, deviceId=0x2704,",
                      L"cpu"}),
    [](const testing::TestParamInfo<SelectionCase>& info) {
      std::string name = info.param.machine;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name + (info.param.monitor < 0 ? "_NoMonitor" : "_Monitor" + std::to_string(info.param.monitor));
    });

TEST(NamedMachinesTest, NamesAreFixedAndUnknownOnesAreRefused) {
  std::vector<std::string> names;
  for (const auto& machine : QuenlorEmulation::NamedMachines()) names.push_back(machine.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default", "software-only", "hybrid-laptop", "two-gpus",
                                             "no-video-processor", "failing-gpu", "slow-4k", "hdr-monitor"}));
  EXPECT_FALSE(FindNamedMachine("Default").has_value());
  // What a host sees without installing a machine is the `default` one.
  const auto byName = FindNamedMachine("default");
  ASSERT_TRUE(byName.has_value());
  EXPECT_EQ(byName->adapters.front().description,
            QuenlorEmulation::MachineDescription::Default().adapters.front().description);
}

}  // namespace
