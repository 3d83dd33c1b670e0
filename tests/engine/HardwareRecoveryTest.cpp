// A hardware encoder that dies mid-stream: the host's call still returns its
// frame, from the next encoder, as a key frame with the time stamp it would
// have had; the failing encoder stays excluded until the next set-up.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>

#include "emulation/machine/NamedMachines.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "facade/Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::uint64_t kFrameDuration = 333333;  // 30 frames per second in 100 ns units
constexpr LUID kGpuA{0x7A01, 0};
constexpr LUID kGpuB{0x7B02, 0};

// A frame number drawn into the picture as eight 16x16 blocks, white for a
// set bit, so that the decoded stream shows which frame each picture is.
constexpr int kCounterBits = 8;
constexpr int kBlock = 16;

Quenlor::BgraBitmap CountedBitmap(int index) {
  Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth, kHeight, index);
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const std::uint8_t value = (index >> bit) & 1 ? 255 : 0;
    for (int y = 0; y < kBlock; ++y) {
      std::uint8_t* row = bitmap.Pixels() + static_cast<std::size_t>(y) * bitmap.Stride() + bit * kBlock * 4;
      for (int x = 0; x < kBlock * 4; x += 4) {
        row[x] = row[x + 1] = row[x + 2] = value;
        row[x + 3] = 255;
      }
    }
  }
  return bitmap;
}

// The failure text recovery records. The operation text already ends in
// "failed", so the text reads "... failed failed [HRESULT=...".
std::wstring HardwareFailureText(HRESULT failure) {
  return MediaFoundationH264Encoder::FormatFailure(L"Hardware H.264 encoder failed", failure, {});
}

int ReadCounter(const DecodedPicture& picture) {
  int value = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const std::uint8_t luma =
        picture.planes[0][static_cast<std::size_t>(kBlock / 2) * picture.width + bit * kBlock + kBlock / 2];
    if (luma > 128) value |= 1 << bit;
  }
  return value;
}

std::vector<int> DecodedCounters(const FrameCollector& collector) {
  std::vector<int> counters;
  for (const DecodedPicture& picture : DecodeH264(collector.Stream())) counters.push_back(ReadCounter(picture));
  return counters;
}

std::vector<int> Sequence(int first, int end) {
  std::vector<int> values;
  for (int value = first; value < end; ++value) values.push_back(value);
  return values;
}

// A GPU driver's encoder that fails every input from `failsFrom` on (counted
// from 0 for each transform made of it); with `staysDead` no later transform
// of it can be made either, as after a GPU reset.
EncoderDescription DyingEncoder(const std::wstring& name, LUID luid, std::uint16_t tag, std::uint64_t failsFrom,
                                HRESULT failure, bool staysDead) {
  EncoderDescription encoder = HardwareEncoder(name, luid);
  encoder.clsid.Data3 = tag;  // several encoders on one adapter
  encoder.behaviour.failsInputFrom = failsFrom;
  encoder.behaviour.inputFailure = failure;
  encoder.behaviour.staysDead = staysDead;
  return encoder;
}

AdapterDescription Adapter(const std::wstring& name, LUID luid) { return GpuAdapter(name, luid, 0); }

// The machine without its software encoder.
MachineDescription WithoutSoftware(MachineDescription machine) {
  std::erase_if(machine.encoders, [](const EncoderDescription& encoder) { return !encoder.hardware; });
  return machine;
}

struct Host {
  HRESULT Setup() { return encoder.Setup(kWidth, kHeight, 1000000, 30.0f, 0.0f, collector.Sink()); }
  HRESULT Encode(int index) {
    Quenlor::BgraBitmap bitmap = CountedBitmap(index);
    return encoder.Encode(&bitmap);
  }
  Encoder encoder;
  FrameCollector collector;
};

TEST(HardwareRecoveryTest, TheFailedBitmapComesBackFromTheNextEncoderAsAKeyFrameWithItsTimeStamp) {
  ScopedMachine machine(MachineWith({Adapter(L"GPU A", kGpuA), Adapter(L"GPU B", kGpuB)},
                                    {DyingEncoder(L"Encoder A", kGpuA, 1, 3, DXGI_ERROR_DEVICE_REMOVED, false),
                                     HardwareEncoder(L"Encoder B", kGpuB)}));
  Host host;
  ASSERT_EQ(host.Setup(), 0) << host.encoder.LastError();
  ASSERT_EQ(host.encoder.EncoderName(), L"Encoder A [GPU A]");
  machine->Trace().Start();
  constexpr int kFrames = 8;
  for (int index = 0; index < kFrames; ++index) {
    ASSERT_EQ(host.Encode(index), 0) << index << ": " << HostLastError(host.encoder);
    // Every call returns its own frame, the failing one included.
    ASSERT_EQ(host.collector.frames.size(), static_cast<std::size_t>(index + 1)) << index;
  }
  EXPECT_EQ(host.encoder.EncoderName(), L"Encoder B [GPU B]");
  EXPECT_TRUE(host.encoder.IsHardwareAccelerated());
  for (int index = 0; index < kFrames; ++index) {
    const bool key = index == 0 || index == 3;
    EXPECT_EQ(host.collector.frames[index].type, key ? Encoder::FrameType::IDR : Encoder::FrameType::P) << index;
  }
  // The refused sample and its second offer carry the same time; none is skipped.
  std::vector<std::uint64_t> expectedTimes;
  for (const std::uint64_t frame : {0, 1, 2, 3, 3, 4, 5, 6, 7}) expectedTimes.push_back(frame * kFrameDuration);
  EXPECT_EQ(machine->Trace().Values("IMFSample::SetSampleTime"), expectedTimes);

  const auto pictures = DecodeH264(host.collector.Stream());
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE(pictures[3].keyFrame);
  EXPECT_EQ(DecodedCounters(host.collector), Sequence(0, kFrames));
  EXPECT_TRUE(StartsWith(HostLastError(host.encoder),
                         HardwareFailureText(DXGI_ERROR_DEVICE_REMOVED) + L"; encoder=Encoder A [GPU A]; state={"))
      << HostLastError(host.encoder);
}

// Encoder names after each frame, compressed to the frames where they change.
std::vector<std::wstring> EncoderHistory(Host& host, int frames) {
  std::vector<std::wstring> history{host.encoder.EncoderName()};
  for (int index = 0; index < frames; ++index) {
    EXPECT_EQ(host.Encode(index), 0) << index << ": " << HostLastError(host.encoder);
    if (host.encoder.EncoderName() != history.back()) history.push_back(host.encoder.EncoderName());
  }
  return history;
}

TEST(HardwareRecoveryTest, DeadEncodersAreSkippedOneByOneUntilSoftwareTakesOverForGood) {
  // Three encoders, two on the first adapter; each dies for good after two frames.
  ScopedMachine machine(MachineWith(
      {Adapter(L"GPU A", kGpuA), Adapter(L"GPU B", kGpuB)},
      {DyingEncoder(L"First", kGpuA, 1, 2, E_FAIL, true), DyingEncoder(L"Second", kGpuA, 2, 2, E_FAIL, true),
       DyingEncoder(L"Third", kGpuB, 3, 2, E_FAIL, true)}));
  Host host;
  ASSERT_EQ(host.Setup(), 0);
  constexpr int kFrames = 20;
  EXPECT_EQ(EncoderHistory(host, kFrames),
            (std::vector<std::wstring>{L"First [GPU A]", L"Second [GPU A]", L"Third [GPU B]",
                                       L"Microsoft H.264 Video Encoder MFT"}));
  EXPECT_FALSE(host.encoder.IsHardwareAccelerated());
  // One recovery per dead encoder, and none once software runs.
  EXPECT_TRUE(Contains(HostFailures(host.encoder), L"] " + HardwareFailureText(E_FAIL) + L" (occurrences=3); ["))
      << HostFailures(host.encoder);
  const auto pictures = DecodeH264(host.collector.Stream());
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(DecodedCounters(host.collector), Sequence(0, kFrames));
  for (const int key : {0, 2, 4, 6}) EXPECT_EQ(host.collector.frames[key].type, Encoder::FrameType::IDR) << key;
}

// Which encoders a dead one's exclusion covers. Each new transform of these
// encoders works for two frames, so one tried again dies again.
struct ExclusionCase {
  const char* name;
  std::vector<AdapterDescription> adapters;
  std::vector<EncoderDescription> encoders;
  bool withoutMFTEnum2;  // only the unrestricted list is searched
  std::vector<std::wstring> history;
};

void PrintTo(const ExclusionCase& value, std::ostream* out) { *out << value.name; }

EncoderDescription Reborn(const std::wstring& name, LUID luid, std::uint16_t tag, bool namesAdapter) {
  EncoderDescription encoder = DyingEncoder(name, luid, tag, 2, E_FAIL, false);
  encoder.clsid.Data2 = 0;  // the class id follows `tag` alone, not the adapter
  encoder.activationNamesAdapter = namesAdapter;
  return encoder;
}

class HardwareExclusionTest : public testing::TestWithParam<ExclusionCase> {};

TEST_P(HardwareExclusionTest, ADeadEncoderIsNotTriedAgainUnderAnotherKey) {
  const ExclusionCase& param = GetParam();
  MachineDescription description = MachineWith(param.adapters, param.encoders);
  if (param.withoutMFTEnum2) {
    ASSERT_TRUE(description.RemoveExport(L"mfplat.dll", "MFTEnum2"));
  }
  ScopedMachine machine(description);
  Host host;
  ASSERT_EQ(host.Setup(), 0);
  constexpr int kFrames = 10;
  EXPECT_EQ(EncoderHistory(host, kFrames), param.history);
  EXPECT_EQ(DecodedCounters(host.collector), Sequence(0, kFrames));
  // One recovery for each hardware encoder that ran, none for a twin.
  const std::wstring failures = HostFailures(host.encoder);
  const std::wstring counted = L"] " + HardwareFailureText(E_FAIL) + L" (occurrences=";
  const std::size_t recoveries = param.history.size() - 1;
  if (recoveries == 1) {
    EXPECT_TRUE(Contains(failures, L"] " + HardwareFailureText(E_FAIL))) << failures;
    EXPECT_FALSE(Contains(failures, counted)) << failures;
  } else {
    EXPECT_TRUE(Contains(failures, counted + std::to_wstring(recoveries) + L")")) << failures;
  }
}

const std::wstring kSoftware = L"Microsoft H.264 Video Encoder MFT";

INSTANTIATE_TEST_SUITE_P(
    Twins, HardwareExclusionTest,
    testing::Values(
        // The unrestricted list's activations name no adapter: matched by class id alone.
        ExclusionCase{"TwinNamingNoAdapter",
                      {Adapter(L"GPU A", kGpuA)},
                      {Reborn(L"First", kGpuA, 1, false), Reborn(L"Second", kGpuA, 2, false)},
                      false,
                      {L"First [GPU A]", L"Second [GPU A]", kSoftware}},
        ExclusionCase{"TwinNamingItsAdapter",
                      {Adapter(L"GPU A", kGpuA)},
                      {Reborn(L"First", kGpuA, 1, true), Reborn(L"Second", kGpuA, 2, true)},
                      false,
                      {L"First [GPU A]", L"Second [GPU A]", kSoftware}},
        // One driver's class on two adapters: the other adapter's encoder is another device.
        ExclusionCase{"SameClassOnAnotherAdapter",
                      {Adapter(L"GPU A", kGpuA), Adapter(L"GPU B", kGpuB)},
                      {Reborn(L"Shared", kGpuA, 1, true), Reborn(L"Shared", kGpuB, 1, true)},
                      false,
                      {L"Shared [GPU A]", L"Shared [GPU B]", kSoftware}},
        // Only the unrestricted list: the adapter an activation names tells the
        // two apart, and without it the class id alone decides.
        ExclusionCase{"UnrestrictedOnlyNamingAdapters",
                      {Adapter(L"GPU A", kGpuA), Adapter(L"GPU B", kGpuB)},
                      {Reborn(L"Shared on A", kGpuA, 1, true), Reborn(L"Shared on B", kGpuB, 1, true)},
                      true,
                      {L"Shared on A", L"Shared on B", kSoftware}},
        ExclusionCase{"UnrestrictedOnlyNamingNoAdapter",
                      {Adapter(L"GPU A", kGpuA), Adapter(L"GPU B", kGpuB)},
                      {Reborn(L"Shared on A", kGpuA, 1, false), Reborn(L"Shared on B", kGpuB, 1, false)},
                      true,
                      {L"Shared on A", kSoftware}}),
    [](const testing::TestParamInfo<ExclusionCase>& info) { return std::string(info.param.name); });

// The value of `field` in a diagnostic line replaced by `value`.
std::wstring WithField(std::wstring line, const std::wstring& field, const std::wstring& value) {
  const std::wstring key = field + L"=";
  std::size_t at = line.find(L", " + key);
  at = at == std::wstring::npos ? (line.rfind(key, 0) == 0 ? 0 : std::wstring::npos) : at + 2;
  EXPECT_NE(at, std::wstring::npos) << std::string(field.begin(), field.end());
  if (at == std::wstring::npos) return line;
  const std::size_t start = at + key.size();
  const std::size_t end = line.find(L", ", start);
  return line.replace(start, (end == std::wstring::npos ? line.size() : end) - start, value);
}

std::wstring FieldValue(const std::wstring& line, const std::wstring& field) {
  const std::size_t start = line.find(L", " + field + L"=") + field.size() + 3;
  return line.substr(start, line.find(L", ", start) - start);
}

std::wstring Plus(const std::wstring& line, const std::wstring& field, int added) {
  return std::to_wstring(std::stoll(FieldValue(line, field)) + added);
}

TEST(HardwareRecoveryTest, LastErrorNamesTheFailureTheAbandonedEncoderAndItsStateBeforeTheTearDown) {
  // A synchronous hardware encoder, so that the state at the failure follows
  // from the state after the frame before: one more call, one more input,
  // that input's result, and the two steps that failed with it.
  EncoderDescription solo = DyingEncoder(L"Solo", kGpuA, 1, 2, E_FAIL, true);
  solo.asynchronous = false;
  solo.behaviour.providesSamples = false;
  ScopedMachine machine(MachineWith({Adapter(L"Solo GPU", kGpuA)}, {solo}));
  Host host;
  ASSERT_EQ(host.Setup(), 0);
  ASSERT_EQ(host.Encode(0), 0);
  ASSERT_EQ(host.Encode(1), 0);
  std::wstring state = host.encoder.DiagnosticState();
  state = WithField(state, L"encodeCalls", Plus(state, L"encodeCalls", 1));
  state = WithField(state, L"cpuFrames", Plus(state, L"cpuFrames", 1));
  state = WithField(state, L"processInput", Plus(state, L"processInput", 1));
  state = WithField(state, L"nativeFailureEvents", Plus(state, L"nativeFailureEvents", 2));
  state = WithField(state, L"nativeFailureKinds", Plus(state, L"nativeFailureKinds", 2));
  state = WithField(state, L"lastInput", L"0x80004005");

  ASSERT_EQ(host.Encode(2), 0);
  const std::wstring expected = HardwareFailureText(E_FAIL) + L"; encoder=Solo [Solo GPU]; state={" + state + L"}";
  EXPECT_EQ(HostLastError(host.encoder), expected);
  EXPECT_EQ(host.encoder.EncoderName(), L"Microsoft H.264 Video Encoder MFT");
  EXPECT_FALSE(host.encoder.IsHardwareAccelerated());
  // The text stays while later calls succeed; the failure list counts the failure once.
  for (int index = 3; index < 6; ++index) ASSERT_EQ(host.Encode(index), 0);
  EXPECT_EQ(HostLastError(host.encoder), expected);
  const std::wstring failures = HostFailures(host.encoder);
  EXPECT_TRUE(Contains(failures, L"] " + HardwareFailureText(E_FAIL) + L"; [")) << failures;
  EXPECT_TRUE(Contains(failures, L"Process H.264 encoder input sample failed [HRESULT=0x80004005"));
  EXPECT_EQ(DecodedCounters(host.collector), Sequence(0, 6));
  // The new transform's counters describe it alone: two of its own frames before, four now.
  EXPECT_TRUE(Contains(host.encoder.DiagnosticState(), L", encodeCalls=4, submitted=4,"))
      << host.encoder.DiagnosticState();
}

// How the encoder stops working.
struct DeathCase {
  const char* name;
  void (*kill)(EncoderDescription& encoder);
  HRESULT failure;
  int failingFrame;   // the frame whose call recovers
  int droppedFrames;  // frames before it that the silent encoder never took
};

void PrintTo(const DeathCase& value, std::ostream* out) { *out << value.name; }

class HardwareDeathTest : public testing::TestWithParam<DeathCase> {};

TEST_P(HardwareDeathTest, TheNextEncoderTakesTheFrameOfTheFailingCall) {
  const DeathCase& death = GetParam();
  EncoderDescription dying = HardwareEncoder(L"Dying", kGpuA);
  death.kill(dying);
  ScopedMachine machine(MachineWith({Adapter(L"GPU A", kGpuA)}, {dying}));
  // Without the unrestricted list, the software encoder is next.
  machine->Faults().Fail("MFTEnumEx", E_FAIL).Always();
  Host host;
  ASSERT_EQ(host.Setup(), 0);
  machine->Trace().Start();
  for (int index = 0; index <= death.failingFrame; ++index) {
    machine->Clock().Advance(1000);  // silence is counted in time
    ASSERT_EQ(host.Encode(index), 0) << index;
    EXPECT_EQ(host.encoder.IsHardwareAccelerated(), index < death.failingFrame) << index;
  }
  EXPECT_TRUE(
      StartsWith(HostLastError(host.encoder), HardwareFailureText(death.failure) + L"; encoder=Dying [GPU A]; state={"))
      << HostLastError(host.encoder);
  ASSERT_FALSE(host.collector.frames.empty());
  EXPECT_EQ(host.collector.frames.back().type, Encoder::FrameType::IDR);
  // The frame of the failing call keeps its place on the time line.
  EXPECT_EQ(machine->Trace().Values("IMFSample::SetSampleTime").back(), death.failingFrame * kFrameDuration);
  std::vector<int> expected = Sequence(0, death.failingFrame - death.droppedFrames);
  expected.push_back(death.failingFrame);
  EXPECT_EQ(DecodedCounters(host.collector), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, HardwareDeathTest,
    testing::Values(DeathCase{"InputFailsWithDeviceRemoved",
                              [](EncoderDescription& encoder) { encoder.behaviour.failsInputFrom = 3; },
                              DXGI_ERROR_DEVICE_REMOVED, 3, 0},
                    DeathCase{"InputFailsWithEFail",
                              [](EncoderDescription& encoder) {
                                encoder.behaviour.failsInputFrom = 3;
                                encoder.behaviour.inputFailure = E_FAIL;
                              },
                              E_FAIL, 3, 0},
                    // The event queue fails once three inputs were taken: in the pump after frame 2's input.
                    DeathCase{"EventQueueFails",
                              [](EncoderDescription& encoder) {
                                encoder.behaviour.eventsFailAfterInputs = 3;
                                encoder.behaviour.eventFailure = DXGI_ERROR_DEVICE_HUNG;
                              },
                              DXGI_ERROR_DEVICE_HUNG, 2, 0},
                    // Asks for two inputs only: frames 2 and 3 are dropped, and frame 4,
                    // two seconds after the first drop without an event, recovers.
                    DeathCase{"StopsAskingForInput",
                              [](EncoderDescription& encoder) { encoder.behaviour.requestsInputFor = 2; },
                              HRESULT_FROM_WIN32(ERROR_TIMEOUT), 4, 2},
                    // A GPU reset: the device goes with the encoder.
                    DeathCase{"AdapterDeviceRemoved",
                              [](EncoderDescription& encoder) {
                                encoder.behaviour.failsInputFrom = 2;
                                encoder.behaviour.removesAdapterDevice = true;
                                encoder.behaviour.staysDead = true;
                              },
                              DXGI_ERROR_DEVICE_REMOVED, 2, 0}),
    [](const testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.name); });

TEST(HardwareRecoveryTest, WhenSelectionFindsNothingLaterCallsFailUntilTheNextSetupWhichForgetsTheExclusions) {
  ScopedMachine machine(
      WithoutSoftware(MachineWith({Adapter(L"GPU A", kGpuA)}, {DyingEncoder(L"Only", kGpuA, 1, 2, E_FAIL, false)})));
  machine->Faults().Fail("MFTEnumEx", E_FAIL).Always();
  Host host;
  ASSERT_EQ(host.Setup(), 0);
  ASSERT_EQ(host.Encode(0), 0);
  ASSERT_EQ(host.Encode(1), 0);
  const std::int32_t failed = host.Encode(2);
  EXPECT_LT(failed, 0);
  EXPECT_TRUE(StartsWith(HostLastError(host.encoder),
                         MediaFoundationH264Encoder::FormatFailure(L"Encode H.264 frame", failed, {})))
      << HostLastError(host.encoder);
  EXPECT_TRUE(Contains(HostFailures(host.encoder), HardwareFailureText(E_FAIL)));
  for (int index = 3; index < 5; ++index) {
    EXPECT_EQ(host.Encode(index), MF_E_NOT_INITIALIZED);
    EXPECT_EQ(HostLastError(host.encoder),
              MediaFoundationH264Encoder::FormatFailure(L"Encode frame", MF_E_NOT_INITIALIZED, {}));
  }
  // A new set-up may choose the excluded encoder again.
  ASSERT_EQ(host.Setup(), 0) << HostLastError(host.encoder);
  EXPECT_EQ(host.encoder.EncoderName(), L"Only [GPU A]");
  EXPECT_TRUE(host.encoder.IsHardwareAccelerated());
  EXPECT_EQ(host.Encode(0), 0);
}

// Failures that are not the hardware encoder's and so must not replace it.
struct KeptCase {
  const char* name;
  bool hardware;
  const char* call;  // the failing platform call; none: a bitmap stride the converter refuses
  HRESULT failure;
};

void PrintTo(const KeptCase& value, std::ostream* out) { *out << value.name; }

class NoRecoveryTest : public testing::TestWithParam<KeptCase> {};

TEST_P(NoRecoveryTest, TheCallFailsAndTheEncoderStays) {
  const KeptCase& kept = GetParam();
  ScopedMachine machine(kept.hardware ? MachineWith({Adapter(L"GPU A", kGpuA)}, {HardwareEncoder(L"Kept", kGpuA)})
                                      : MachineDescription::SoftwareOnly());
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(kWidth, kHeight, 1000000, 30.0f, 0.0f, nullptr), S_OK);
  const std::wstring name = engine.EncoderName();
  std::vector<EncodedFrame> frames;
  Quenlor::BgraBitmap bitmap = CountedBitmap(0);
  ASSERT_EQ(engine.EncodeBgra(bitmap.Pixels(), bitmap.Stride(), frames), S_OK);
  if (kept.call != nullptr) machine->Faults().Fail(kept.call, kept.failure);
  const std::int32_t stride = kept.call != nullptr ? bitmap.Stride() : 4;
  EXPECT_EQ(engine.EncodeBgra(bitmap.Pixels(), stride, frames), kept.failure);
  EXPECT_TRUE(StartsWith(HostLastError(engine), L"Encode H.264 frame failed")) << HostLastError(engine);
  EXPECT_FALSE(Contains(HostFailures(engine), L"Hardware H.264 encoder failed")) << HostFailures(engine);
  EXPECT_EQ(engine.EncoderName(), name);
  EXPECT_EQ(engine.IsHardwareAccelerated(), kept.hardware);
  EXPECT_EQ(engine.EncodeBgra(bitmap.Pixels(), bitmap.Stride(), frames), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    NotTheEncoder, NoRecoveryTest,
    testing::Values(KeptCase{"ConversionFails", true, nullptr, E_INVALIDARG},
                    KeptCase{"HardwareInputOutOfMemory", true, "IMFTransform::ProcessInput", E_OUTOFMEMORY},
                    KeptCase{"HardwareEventsOutOfMemory", true, "IMFMediaEventGenerator::GetEvent", E_OUTOFMEMORY},
                    KeptCase{"SoftwareInputFails", false, "IMFTransform::ProcessInput", E_FAIL}),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

TEST(HardwareRecoveryTest, TheFailingGpuMachineMovesToItsSpareGpuAndStillPlays) {
  const auto description = QuenlorEmulation::FindNamedMachine("failing-gpu");
  ASSERT_TRUE(description.has_value());
  ScopedMachine machine(*description);
  Host host;
  ASSERT_EQ(host.Setup(), 0);
  EXPECT_EQ(host.encoder.EncoderName(), L"Quenlor Virtual Failing H.264 Encoder MFT [Quenlor Virtual Failing GPU]");
  constexpr int kFrames = 30;
  for (int index = 0; index < kFrames; ++index) ASSERT_EQ(host.Encode(index), 0) << index;
  EXPECT_EQ(host.encoder.EncoderName(), L"Quenlor Virtual Spare H.264 Encoder MFT [Quenlor Virtual Spare GPU]");
  EXPECT_TRUE(host.encoder.IsHardwareAccelerated());
  EXPECT_TRUE(StartsWith(HostLastError(host.encoder), HardwareFailureText(DXGI_ERROR_DEVICE_REMOVED) +
                                                          L"; encoder=Quenlor Virtual Failing H.264 Encoder MFT "
                                                          L"[Quenlor Virtual Failing GPU]; state={"));
  // Each picture comes back in its own call, so none is in flight when the
  // first encoder dies at frame 10, which the spare encoder takes again:
  // the whole stream plays in order.
  EXPECT_EQ(DecodedCounters(host.collector), Sequence(0, kFrames));
}

}  // namespace
