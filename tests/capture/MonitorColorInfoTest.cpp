// A monitor's colour state through the emulated DXGI outputs and display
// configuration: HDR and SDR monitors, peaks, white levels, and every way the
// platform can fail to tell.
#include "capture/MonitorColorInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::FaultPlan;
using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::MonitorDescription;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::GetMonitorColorInfo;
using QuenlorNative::MonitorColorInfo;
using namespace QuenlorTest;

MonitorDescription HdrMonitor(float peakNits = 1000.0f, float sdrWhiteNits = 200.0f) {
  MonitorDescription monitor;
  monitor.deviceName = L"\\\\.\\DISPLAY1";
  monitor.hdr = true;
  monitor.peakLuminanceNits = peakNits;
  monitor.sdrWhiteNits = sdrWhiteNits;
  return monitor;
}

MachineDescription MachineWith(const MonitorDescription& monitor) {
  QuenlorEmulation::AdapterDescription gpu = TestGpu();
  gpu.outputs = {monitor};
  return MachineWithGpus({gpu});
}

HMONITOR FirstMonitor() { return QuenlorEmulation::Machine().MonitorHandle(0, 0); }

// A record no read produces, to show what was written.
constexpr MonitorColorInfo kUntouched{true, 7.0f, 7.0f};

TEST(MonitorColorInfoTest, NullRecordAndUnknownMonitor) {
  ScopedMachine machine(MachineWith(HdrMonitor()));
  EXPECT_EQ(GetMonitorColorInfo(FirstMonitor(), nullptr), E_POINTER);

  MonitorColorInfo info = kUntouched;
  EXPECT_EQ(GetMonitorColorInfo(reinterpret_cast<HMONITOR>(0x777), &info), static_cast<HRESULT>(0x80070490u));
  EXPECT_EQ(info, kUntouched);
}

TEST(MonitorColorInfoTest, SdrAndOldSystemsGiveTheDefaults) {
  // An SDR monitor reporting its own peak still counts as 1000 nits.
  MonitorDescription sdr = HdrMonitor(600.0f, 240.0f);
  sdr.hdr = false;
  {
    ScopedMachine machine(MachineWith(sdr));
    MonitorColorInfo info = kUntouched;
    EXPECT_EQ(GetMonitorColorInfo(FirstMonitor(), &info), S_OK);
    EXPECT_EQ(info, MonitorColorInfo{});
  }
  // Windows 8: outputs without IDXGIOutput6, even for an HDR panel.
  MachineDescription old = MachineWith(HdrMonitor());
  old.dxgiOutputVersion = 1;
  ScopedMachine machine(old);
  MonitorColorInfo info = kUntouched;
  EXPECT_EQ(GetMonitorColorInfo(FirstMonitor(), &info), S_OK);
  EXPECT_EQ(info, MonitorColorInfo{});
}

struct PeakCase {
  const char* name;
  float reported;
  float expected;
};
void PrintTo(const PeakCase& peak, std::ostream* out) { *out << peak.name; }

class MonitorPeakTest : public testing::TestWithParam<PeakCase> {};

TEST_P(MonitorPeakTest, PeakIsClampedOrDefaulted) {
  ScopedMachine machine(MachineWith(HdrMonitor(GetParam().reported, 200.0f)));
  MonitorColorInfo info;
  ASSERT_EQ(GetMonitorColorInfo(FirstMonitor(), &info), S_OK);
  EXPECT_TRUE(info.isHdr);
  EXPECT_EQ(info.sdrWhiteLevel, 2.5f);
  EXPECT_EQ(info.peakLuminance, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Peaks, MonitorPeakTest,
                         testing::Values(PeakCase{"Reported600", 600.0f, 600.0f}, PeakCase{"JustAbove80", 80.5f, 80.5f},
                                         PeakCase{"Exactly80", 80.0f, 80.0f}, PeakCase{"Below80", 50.0f, 80.0f},
                                         PeakCase{"Exactly10000", 10000.0f, 10000.0f},
                                         PeakCase{"Above10000", 12000.0f, 10000.0f}, PeakCase{"Zero", 0.0f, 1000.0f},
                                         PeakCase{"Negative", -5.0f, 1000.0f},
                                         PeakCase{"Infinite", std::numeric_limits<float>::infinity(), 1000.0f},
                                         PeakCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 1000.0f}),
                         [](const testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

using QuenlorEmulation::VirtualMachine;

struct WhiteCase {
  const char* name;
  std::function<void(MonitorDescription&)> describe;  // the monitor as built
  std::function<void(VirtualMachine&)> arrange;       // the live machine
  float expected;
};
void PrintTo(const WhiteCase& white, std::ostream* out) { *out << white.name; }

class SdrWhiteLevelTest : public testing::TestWithParam<WhiteCase> {};

TEST_P(SdrWhiteLevelTest, WhiteLevelOrItsFallback) {
  MonitorDescription monitor = HdrMonitor(1000.0f, 200.0f);
  if (GetParam().describe) GetParam().describe(monitor);
  ScopedMachine machine(MachineWith(monitor));
  if (GetParam().arrange) GetParam().arrange(*machine);
  MonitorColorInfo info;
  ASSERT_EQ(GetMonitorColorInfo(FirstMonitor(), &info), S_OK);
  EXPECT_TRUE(info.isHdr);
  EXPECT_EQ(info.sdrWhiteLevel, GetParam().expected);
  EXPECT_EQ(info.peakLuminance, 1000.0f);
}

INSTANTIATE_TEST_SUITE_P(
    WhiteLevels, SdrWhiteLevelTest,
    testing::Values(
        WhiteCase{"Reported200Nits", {}, {}, 2.5f},
        WhiteCase{"Reported80Nits", [](MonitorDescription& m) { m.sdrWhiteNits = 80; }, {}, 1.0f},
        WhiteCase{"ReportedZero", [](MonitorDescription& m) { m.sdrWhiteNits = 0; }, {}, 1.0f},
        WhiteCase{
            "MissingFromDisplayConfiguration", [](MonitorDescription& m) { m.inDisplayConfig = false; }, {}, 1.0f},
        WhiteCase{"SizingFails",
                  {},
                  [](VirtualMachine& vm) { vm.Faults().Fail("GetDisplayConfigBufferSizes", E_INVALIDARG); },
                  1.0f},
        WhiteCase{
            "QueryFails", {}, [](VirtualMachine& vm) { vm.Faults().Fail("QueryDisplayConfig", E_ACCESSDENIED); }, 1.0f},
        WhiteCase{"SourceNameFails",
                  {},
                  [](VirtualMachine& vm) { vm.Faults().Fail("DisplayConfigGetDeviceInfo", E_INVALIDARG).WithValue(1); },
                  1.0f},
        WhiteCase{
            "WhiteLevelQueryFails",
            {},
            [](VirtualMachine& vm) { vm.Faults().Fail("DisplayConfigGetDeviceInfo", E_INVALIDARG).WithValue(11); },
            1.0f},
        // A monitor plugged in between sizing and querying, twice: the third attempt fits.
        WhiteCase{"ConfigurationChangesTwice",
                  {},
                  [](VirtualMachine& vm) { vm.Monitors().ChangeConfigurationAfterSizing(2); },
                  2.5f},
        WhiteCase{"ConfigurationChangesThreeTimes",
                  {},
                  [](VirtualMachine& vm) { vm.Monitors().ChangeConfigurationAfterSizing(3); },
                  1.0f},
        WhiteCase{"QueryAnswersInsufficientBufferThreeTimes",
                  {},
                  [](VirtualMachine& vm) {
                    vm.Faults().Fail("QueryDisplayConfig", HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)).Times(3);
                  },
                  1.0f}),
    [](const testing::TestParamInfo<WhiteCase>& info) { return std::string(info.param.name); });

// Two HDR monitors on one adapter with different white levels: the level
// comes from the path whose source has the output's name, through the
// path's target.
TEST(MonitorColorInfoTest, WhiteLevelBelongsToTheNamedOutput) {
  QuenlorEmulation::AdapterDescription gpu = TestGpu();
  MonitorDescription left = HdrMonitor(1000.0f, 120.0f);
  MonitorDescription right = HdrMonitor(1000.0f, 320.0f);
  right.deviceName = L"\\\\.\\DISPLAY2";
  right.desktopCoordinates = RECT{1920, 0, 3840, 1080};
  gpu.outputs = {left, right};
  ScopedMachine machine(MachineWithGpus({gpu}));
  MonitorColorInfo info;
  ASSERT_EQ(GetMonitorColorInfo(machine->MonitorHandle(0, 1), &info), S_OK);
  EXPECT_EQ(info.sdrWhiteLevel, 4.0f);
  ASSERT_EQ(GetMonitorColorInfo(machine->MonitorHandle(0, 0), &info), S_OK);
  EXPECT_EQ(info.sdrWhiteLevel, 1.5f);
}

TEST(MonitorColorInfoTest, SecondAdapterIsSearchedAfterTheFirst) {
  QuenlorEmulation::AdapterDescription first = TestGpu(LUID{0x1001, 0});
  first.outputs[0].deviceName = L"\\\\.\\DISPLAY1";
  QuenlorEmulation::AdapterDescription second = TestGpu(LUID{0x2002, 0});
  second.outputs = {HdrMonitor(700.0f, 160.0f)};
  second.outputs[0].deviceName = L"\\\\.\\DISPLAY2";
  ScopedMachine machine(MachineWithGpus({first, second}));
  MonitorColorInfo info;
  ASSERT_EQ(GetMonitorColorInfo(machine->MonitorHandle(1, 0), &info), S_OK);
  EXPECT_EQ(info, (MonitorColorInfo{true, 2.0f, 700.0f}));

  // A description that fails on an output examined before the match fails the call.
  machine->Faults().Fail("IDXGIOutput::GetDesc", DXGI_ERROR_DEVICE_REMOVED);
  info = kUntouched;
  EXPECT_EQ(GetMonitorColorInfo(machine->MonitorHandle(1, 0), &info), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(info, kUntouched);
}

struct FailureCase {
  const char* name;
  std::function<void(FaultPlan&)> inject;
  HRESULT expected;
  bool recordWritten;  // the output was found: the defaults stand
};
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class MonitorColorFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(MonitorColorFailureTest, FailureIsReturnedUnchanged) {
  ScopedMachine machine(MachineWith(HdrMonitor()));
  GetParam().inject(machine->Faults());
  MonitorColorInfo info = kUntouched;
  EXPECT_EQ(GetMonitorColorInfo(FirstMonitor(), &info), GetParam().expected);
  EXPECT_EQ(info, GetParam().recordWritten ? MonitorColorInfo{} : kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MonitorColorFailureTest,
    testing::Values(
        FailureCase{"Factory", [](FaultPlan& f) { f.Fail("CreateDXGIFactory1", E_OUTOFMEMORY); }, E_OUTOFMEMORY, false},
        FailureCase{"Adapters", [](FaultPlan& f) { f.Fail("IDXGIFactory1::EnumAdapters1", E_FAIL); }, E_FAIL, false},
        FailureCase{"Outputs", [](FaultPlan& f) { f.Fail("IDXGIAdapter::EnumOutputs", E_ACCESSDENIED); },
                    E_ACCESSDENIED, false},
        FailureCase{"OutputDescription", [](FaultPlan& f) { f.Fail("IDXGIOutput::GetDesc", E_FAIL); }, E_FAIL, false},
        // Only E_NOINTERFACE means an older system; any other refusal is a failure.
        FailureCase{"Output6Refused",
                    [](FaultPlan& f) { f.Fail("IUnknown::QueryInterface", E_ACCESSDENIED).WithKey(IID_IDXGIOutput6); },
                    E_ACCESSDENIED, true},
        FailureCase{"Output6Missing",
                    [](FaultPlan& f) { f.Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_IDXGIOutput6); },
                    S_OK, true},
        FailureCase{"ColorDescription",
                    [](FaultPlan& f) { f.Fail("IDXGIOutput6::GetDesc1", DXGI_ERROR_DEVICE_REMOVED); },
                    DXGI_ERROR_DEVICE_REMOVED, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The user changes the display settings while the monitor is watched.
TEST(MonitorColorInfoTest, SettingsChangedWhileRunningAreReadAgain) {
  ScopedMachine machine(MachineWith(HdrMonitor(1000.0f, 200.0f)));
  MonitorColorInfo info;
  ASSERT_EQ(GetMonitorColorInfo(FirstMonitor(), &info), S_OK);
  EXPECT_EQ(info, (MonitorColorInfo{true, 2.5f, 1000.0f}));
  machine->Monitors().SetSdrWhiteNits(0, 240.0f);
  machine->Monitors().SetPeakLuminance(0, 450.0f);
  info = MonitorColorInfo{};
  ASSERT_EQ(GetMonitorColorInfo(FirstMonitor(), &info), S_OK);
  EXPECT_EQ(info, (MonitorColorInfo{true, 3.0f, 450.0f}));
  machine->Monitors().SetHdr(0, false);
  info = MonitorColorInfo{};
  ASSERT_EQ(GetMonitorColorInfo(FirstMonitor(), &info), S_OK);
  EXPECT_EQ(info, MonitorColorInfo{});
}

}  // namespace
