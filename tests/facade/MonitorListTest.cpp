// The monitors a host chooses from, the checks of the handle it passes to
// Setup, and what EncodeCapturedFrame says without one.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "emulation/machine/NamedMachines.h"
#include "facade/Encoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"

namespace {

using Quenlor::Encoder;
using Quenlor::MonitorInfo;
using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

std::wstring Describe(const MonitorInfo& monitor) {
  return monitor.deviceName + L" " + std::to_wstring(monitor.left) + L"," + std::to_wstring(monitor.top) + L" " +
         std::to_wstring(monitor.width) + L"x" + std::to_wstring(monitor.height) +
         (monitor.primary ? L" primary" : L"") + (monitor.hdr ? L" hdr" : L"") + L" on " + monitor.adapter;
}

struct ListingCase {
  const char* machine;
  std::vector<std::wstring> monitors;  // as Describe writes them, in order
};

void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.machine; }

class MonitorListTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(MonitorListTest, EachMonitorIsListedWithItsHandleForSetup) {
  ScopedMachine machine(*QuenlorEmulation::FindNamedMachine(GetParam().machine));
  std::int32_t result = -1;
  const std::vector<MonitorInfo> monitors = Quenlor::Monitors(&result);
  ASSERT_EQ(result, 0);
  std::vector<std::wstring> described;
  for (const MonitorInfo& monitor : monitors) described.push_back(Describe(monitor));
  EXPECT_EQ(described, GetParam().monitors);
  // Each handle is the one the platform gives for that monitor, so Setup captures it.
  std::size_t index = 0;
  const auto& adapters = machine->Description().adapters;
  for (std::size_t adapter = 0; adapter < adapters.size(); ++adapter) {
    for (std::size_t output = 0; output < adapters[adapter].outputs.size() && index < monitors.size(); ++output) {
      EXPECT_EQ(monitors[index++].handle, static_cast<void*>(machine->MonitorHandle(adapter, output)));
    }
  }
  EXPECT_EQ(index, monitors.size());
}

INSTANTIATE_TEST_SUITE_P(
    Machines, MonitorListTest,
    ::testing::Values(
        ListingCase{"default", {L"\\\\.\\DISPLAY1 0,0 1920x1080 primary on Quenlor Virtual Discrete GPU"}},
        ListingCase{"two-gpus",
                    {L"\\\\.\\DISPLAY1 0,0 1920x1080 primary on Quenlor Virtual GPU A",
                     L"\\\\.\\DISPLAY2 1920,0 1920x1080 on Quenlor Virtual GPU B"}},
        ListingCase{"hdr-monitor", {L"\\\\.\\DISPLAY1 0,0 1920x1080 primary hdr on Quenlor Virtual Discrete GPU"}}),
    [](const auto& info) {
      std::string name = info.param.machine;
      for (char& letter : name) {
        if (letter == '-') letter = '_';
      }
      return name;
    });

TEST(MonitorSetupTest, AHandleThatNamesNoMonitorFailsSetup) {
  ScopedMachine machine(MachineDescription::Default());
  Encoder encoder;
  FrameCollector frames;
  int notAMonitor = 0;
  EXPECT_EQ(encoder.Setup(64, 48, 1000000, 30.0f, 0.0f, frames.Sink(), &notAMonitor),
            static_cast<std::int32_t>(0x80070057));
  EXPECT_EQ(HostLastError(encoder).rfind(
                L"Find the capture monitor given to Setup: the handle names no monitor failed [HRESULT=0x80070057", 0),
            0u)
      << encoder.LastError();
}

TEST(MonitorSetupTest, CapturingWithoutAMonitorSaysSo) {
  ScopedMachine machine(MachineDescription::Default());
  Encoder encoder;
  FrameCollector frames;
  ASSERT_EQ(encoder.Setup(64, 48, 1000000, 30.0f, 0.0f, frames.Sink()), 0) << encoder.LastError();
  EXPECT_EQ(encoder.EncodeCapturedFrame(), static_cast<std::int32_t>(0xC00D36B6));
  EXPECT_EQ(HostLastError(encoder).rfind(L"Capture frame: no monitor was given to Setup failed [HRESULT=0xC00D36B6", 0),
            0u)
      << encoder.LastError();
}

}  // namespace
