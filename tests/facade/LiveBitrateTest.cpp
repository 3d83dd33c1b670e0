// The bit rate changed while streaming: the same stream goes on at the new
// rate, with no key frame at the change and no picture lost; a transform
// that refuses the change keeps its rates.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "emulation/machine/NamedMachines.h"
#include "facade/Encoder.h"
#include "platform/Platform.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr float kFps = 30.0f;
constexpr std::int64_t kFrameDuration = 333333;
constexpr int kFramesPerRate = 60;  // two seconds
constexpr int kNoiseRows = 16;

// Bits a second of the units stamped in frames [first, first + count).
double BitsPerSecond(const UnitCollector& units, int first, int count) {
  std::uint64_t bytes = 0;
  for (const ReceivedUnit& unit : units.units) {
    if (unit.timestamp >= first * kFrameDuration && unit.timestamp < (first + count) * kFrameDuration) {
      bytes += unit.data.size();
    }
  }
  return static_cast<double>(bytes) * 8.0 * kFps / count;
}

// Detail that costs bits at any rate: a moving desktop with fresh noise in a
// band, so the encoder spends what it is allowed rather than what it needs.
class BusyPictures {
 public:
  Quenlor::BgraBitmap Next() {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth, kHeight, index_++);
    std::uint8_t* pixels = bitmap.Pixels();
    for (int y = kHeight / 2 - kNoiseRows / 2; y < kHeight / 2 + kNoiseRows / 2; ++y) {
      for (int x = 0; x < kWidth * 4; ++x) {
        if (x % 4 != 3) pixels[y * bitmap.Stride() + x] = static_cast<std::uint8_t>(random_() & 0xFF);
      }
    }
    return bitmap;
  }

 private:
  int index_ = 0;
  std::minstd_rand random_{7};
};

// How close the two seconds after Setup and after the change come to their
// average, either way, as hardware encoders' rate control does.
constexpr double kTolerance = 0.15;

struct RateCase {
  const char* machine;
  std::int32_t firstRate;
  std::int32_t secondRate;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.machine << " " << c.firstRate << "->" << c.secondRate; }

class LiveBitrateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(LiveBitrateTest, TheStreamGoesOnAtTheNewRateWithoutAKeyFrameOrALostPicture) {
  const RateCase& c = GetParam();
  ScopedMachine machine(*QuenlorEmulation::FindNamedMachine(c.machine));
  Encoder encoder;
  UnitCollector units;
  ASSERT_EQ(encoder.SetupWithFrameInfo(kWidth, kHeight, c.firstRate, kFps, 0.0f, units.Sink()), 0)
      << encoder.LastError();
  BusyPictures pictures;
  constexpr int kFrames = 2 * kFramesPerRate + 2;  // the last ones push the measured ones out
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame == kFramesPerRate) {
      const std::wstring failuresBefore = HostFailures(encoder);
      ASSERT_EQ(encoder.SetBitrate(c.secondRate), 0) << HostLastError(encoder);
      EXPECT_EQ(HostFailures(encoder), failuresBefore);
    }
    Quenlor::BgraBitmap bitmap = pictures.Next();
    ASSERT_EQ(encoder.Encode(&bitmap), 0) << HostLastError(encoder);
  }

  ASSERT_GE(units.units.size(), static_cast<std::size_t>(2 * kFramesPerRate));
  for (std::size_t index = 0; index < units.units.size(); ++index) {
    // Every picture, in order: none lost at the change.
    EXPECT_EQ(units.units[index].timestamp, static_cast<std::int64_t>(index) * kFrameDuration) << index;
    // One IDR, the first: the change makes none.
    EXPECT_EQ(units.units[index].type, index == 0 ? Encoder::FrameType::IDR : Encoder::FrameType::P) << index;
  }
  // The average is half the peak, from Setup on and after the change.
  const double firstTarget = c.firstRate / 2.0;
  EXPECT_NEAR(BitsPerSecond(units, 0, kFramesPerRate), firstTarget, kTolerance * firstTarget);
  const double target = c.secondRate / 2.0;
  EXPECT_NEAR(BitsPerSecond(units, kFramesPerRate, kFramesPerRate), target, kTolerance * target);
  EXPECT_NE(encoder.DiagnosticState().find(L", averageBitrate=" + std::to_wstring(c.secondRate / 2) +
                                           L", peakBitrate=" + std::to_wstring(c.secondRate) + L","),
            std::wstring::npos)
      << encoder.DiagnosticState();
  const std::vector<DecodedPicture> decoded = DecodeH264(units.Stream());
  ASSERT_EQ(decoded.size(), units.units.size());
  for (std::size_t index = 1; index < decoded.size(); ++index) EXPECT_FALSE(decoded[index].keyFrame) << index;
}

INSTANTIATE_TEST_SUITE_P(Machines, LiveBitrateTest,
                         ::testing::Values(RateCase{"default", 4000000, 1000000},
                                           RateCase{"software-only", 4000000, 1000000},
                                           // An ignored rise would stay at 1 Mbit/s: a third below.
                                           RateCase{"default", 2000000, 3000000},
                                           RateCase{"software-only", 2000000, 3000000},
                                           // A fourfold rise, which a slowly following model misses.
                                           RateCase{"software-only", 1000000, 4000000}),
                         [](const auto& info) {
                           std::string name = std::string(info.param.machine) + "_" +
                                              std::to_string(info.param.firstRate / 1000) + "k_to_" +
                                              std::to_string(info.param.secondRate / 1000) + "k";
                           for (char& letter : name) {
                             if (letter == '-') letter = '_';
                           }
                           return name;
                         });

// Which of the two rates a refusal meets, and what SetBitrate then says.
struct RefusalCase {
  const char* name;
  std::int32_t from;
  std::int32_t to;
  const GUID* refused;
  const wchar_t* failure;
  std::vector<std::uint64_t> valuesSet;  // ICodecAPI::SetValue of the two rates, in order
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::uint64_t> RateValuesSet(QuenlorEmulation::VirtualMachine& machine) {
  std::vector<std::uint64_t> values;
  for (const auto& call : machine.Trace().Select("ICodecAPI::SetValue")) {
    if (call.key && (*call.key == CODECAPI_AVEncCommonMeanBitRate || *call.key == CODECAPI_AVEncCommonMaxBitRate)) {
      values.push_back(*call.value);
    }
  }
  return values;
}

class BitrateRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Peak-constrained VBR: the mean never stands above the peak on the way, and
// what was changed before the refusal is set back.
TEST_P(BitrateRefusalTest, ARefusedRateIsReportedAndTheOtherIsSetBack) {
  const RefusalCase& c = GetParam();
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder encoder;
  UnitCollector units;
  ASSERT_EQ(encoder.SetupWithFrameInfo(64, 48, c.from, kFps, 0.0f, units.Sink()), 0) << encoder.LastError();
  const std::wstring rates =
      L"averageBitrate=" + std::to_wstring(c.from / 2) + L", peakBitrate=" + std::to_wstring(c.from);
  ASSERT_NE(encoder.DiagnosticState().find(rates), std::wstring::npos) << encoder.DiagnosticState();
  machine->Faults().Fail("ICodecAPI::SetValue", E_INVALIDARG).WithKey(*c.refused);
  machine->Trace().Start();
  EXPECT_EQ(encoder.SetBitrate(c.to), static_cast<std::int32_t>(0x80070057));
  EXPECT_EQ(HostLastError(encoder).rfind(std::wstring(c.failure) + L" failed [HRESULT=0x80070057", 0), 0u)
      << encoder.LastError();
  EXPECT_EQ(RateValuesSet(*machine), c.valuesSet);
  EXPECT_NE(encoder.DiagnosticState().find(rates), std::wstring::npos) << encoder.DiagnosticState();
  for (int frame = 0; frame < 3; ++frame) {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(64, 48, frame);
    ASSERT_EQ(encoder.Encode(&bitmap), 0) << encoder.LastError();
  }
  ASSERT_EQ(units.units.size(), 3u);
  EXPECT_EQ(units.units[2].type, Encoder::FrameType::P);
}

INSTANTIATE_TEST_SUITE_P(Steps, BitrateRefusalTest,
                         ::testing::Values(
                             // A rise lifts the peak first; the mean refused, the peak goes back.
                             RefusalCase{"RisingMeanRefused",
                                         2000000,
                                         6000000,
                                         &CODECAPI_AVEncCommonMeanBitRate,
                                         L"Change H.264 mean bit rate while streaming",
                                         {6000000, 3000000, 2000000}},
                             RefusalCase{"RisingPeakRefused",
                                         2000000,
                                         6000000,
                                         &CODECAPI_AVEncCommonMaxBitRate,
                                         L"Change H.264 peak bit rate while streaming",
                                         {6000000}},
                             // A fall lowers the mean first; the peak refused, the mean goes back.
                             RefusalCase{"FallingPeakRefused",
                                         4000000,
                                         1000000,
                                         &CODECAPI_AVEncCommonMaxBitRate,
                                         L"Change H.264 peak bit rate while streaming",
                                         {500000, 1000000, 2000000}},
                             RefusalCase{"FallingMeanRefused",
                                         4000000,
                                         1000000,
                                         &CODECAPI_AVEncCommonMeanBitRate,
                                         L"Change H.264 mean bit rate while streaming",
                                         {500000}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitrateRefusalTest, AFailedSetBackIsInTheFailureList) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder encoder;
  FrameCollector frames;
  ASSERT_EQ(encoder.Setup(64, 48, 4000000, kFps, 0.0f, frames.Sink()), 0) << encoder.LastError();
  machine->Faults().Fail("ICodecAPI::SetValue", E_INVALIDARG).WithKey(CODECAPI_AVEncCommonMaxBitRate);
  machine->Faults().Fail("ICodecAPI::SetValue", E_FAIL).WithKey(CODECAPI_AVEncCommonMeanBitRate).FromCall(2);
  EXPECT_EQ(encoder.SetBitrate(1000000), static_cast<std::int32_t>(0x80070057));
  EXPECT_NE(HostFailures(encoder).find(L"Restore H.264 bit rate after a refused change failed [HRESULT=0x80004005"),
            std::wstring::npos)
      << encoder.DiagnosticFailures();
}

// x264 keeps the rate it opened with when it runs without a buffer, so the
// emulated encoder in unconstrained VBR refuses a live change.
TEST(BitrateRefusalTest, AnEncoderThatCannotChangeItsRateLiveSaysSo) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.refusedRateControlModes = {eAVEncCommonRateControlMode_PeakConstrainedVBR,
                                                 eAVEncCommonRateControlMode_LowDelayVBR};
  }));
  Encoder encoder;
  FrameCollector frames;
  ASSERT_EQ(encoder.Setup(64, 48, 4000000, kFps, 0.0f, frames.Sink()), 0) << encoder.LastError();
  ASSERT_NE(encoder.DiagnosticState().find(L"rateControl=unconstrained-vbr"), std::wstring::npos);
  Quenlor::BgraBitmap bitmap = DesktopBitmap(64, 48, 0);
  ASSERT_EQ(encoder.Encode(&bitmap), 0) << encoder.LastError();  // the stream runs
  EXPECT_EQ(encoder.SetBitrate(1000000), static_cast<std::int32_t>(0xC00D36B2));
  EXPECT_EQ(HostLastError(encoder).rfind(L"Change H.264 mean bit rate while streaming failed [HRESULT=0xC00D36B2", 0),
            0u)
      << encoder.LastError();
  EXPECT_NE(encoder.DiagnosticState().find(L"averageBitrate=2000000, peakBitrate=4000000"), std::wstring::npos);
  EXPECT_EQ(encoder.Encode(&bitmap), 0) << encoder.LastError();
  EXPECT_EQ(frames.frames.back().type, Encoder::FrameType::P);
}

struct CallStateCase {
  const char* name;
  bool setUp;
  bool disposed;
  std::int32_t rate;
  std::int32_t result;
  const wchar_t* text;  // LastError starts with it
};

void PrintTo(const CallStateCase& c, std::ostream* out) { *out << c.name; }

class SetBitrateStateTest : public ::testing::TestWithParam<CallStateCase> {};

TEST_P(SetBitrateStateTest, EachStateGivesItsCodeAndText) {
  const CallStateCase& c = GetParam();
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder encoder;
  FrameCollector frames;
  if (c.setUp) {
    ASSERT_EQ(encoder.Setup(64, 48, 1000000, kFps, 0.0f, frames.Sink()), 0) << encoder.LastError();
  }
  if (c.disposed) encoder.Dispose();
  EXPECT_EQ(encoder.SetBitrate(c.rate), c.result);
  EXPECT_EQ(HostLastError(encoder).rfind(c.text, 0), 0u) << encoder.LastError();
}

INSTANTIATE_TEST_SUITE_P(
    States, SetBitrateStateTest,
    ::testing::Values(CallStateCase{"BeforeSetup", false, false, 1000000, static_cast<std::int32_t>(0xC00D36B6),
                                    L"Change bit rate before encoder initialization failed [HRESULT=0xC00D36B6"},
                      CallStateCase{"NegativeRate", true, false, -5, static_cast<std::int32_t>(0x80070057),
                                    L"Validate managed bit rate failed (0x80070057): bitrate=-5"},
                      CallStateCase{"AfterDispose", true, true, 1000000, static_cast<std::int32_t>(0xC00D3E85),
                                    L"Encoder.SetBitrate called after shutdown (0xC00D3E85)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetBitrateStateTest, AnEncoderWithoutCodecApiSaysSo) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder encoder;
  FrameCollector frames;
  ASSERT_EQ(encoder.Setup(64, 48, 1000000, kFps, 0.0f, frames.Sink()), 0) << encoder.LastError();
  machine->Faults().Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_ICodecAPI);
  EXPECT_EQ(encoder.SetBitrate(2000000), static_cast<std::int32_t>(0x80004002));
  EXPECT_EQ(HostLastError(encoder).rfind(L"Query ICodecAPI for bit-rate change failed [HRESULT=0x80004002", 0), 0u)
      << encoder.LastError();
}

}  // namespace
