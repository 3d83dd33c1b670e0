// Which encoder the engine picks, in which order it tries them, and what it
// says when none works.
#include <gtest/gtest.h>

#include "emulation/mf/encoders/H264EncoderTransform.h"
#include "engine/HardwareEncoderKey.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "tests/contract/StackClassFactory.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;
using QuenlorNative::ComPtr;

constexpr LUID kFirstGpu{0x1A2B3, 0};
constexpr LUID kSecondGpu{0x4C5D6, 1};

MachineDescription TwoGpus() {
  return MachineWith({GpuAdapter(L"First GPU", kFirstGpu, 1920), GpuAdapter(L"Second GPU", kSecondGpu, 3840)},
                     {HardwareEncoder(L"First Encoder", kFirstGpu), HardwareEncoder(L"Second Encoder", kSecondGpu)});
}

HRESULT Initialize(MediaFoundationH264Encoder& engine, HMONITOR monitor = nullptr) {
  return engine.Initialize(320, 240, 1000000, 30.0f, 1.0f, monitor);
}

TEST(EncoderSelectionTest, AdaptersInOrderWithoutMonitorAndTheMonitorsAdapterFirstWithOne) {
  ScopedMachine machine(TwoGpus());
  {
    MediaFoundationH264Encoder engine;
    ASSERT_EQ(Initialize(engine), S_OK);
    EXPECT_TRUE(engine.IsHardwareAccelerated());
    EXPECT_EQ(engine.EncoderName(), L"First Encoder [First GPU]");
    EXPECT_EQ(engine.LastError(), L"");
    EXPECT_TRUE(Contains(engine.DiagnosticState(), L"adapter=First GPU, vendorId=0x10DE, deviceId=0x2204,"));
    EXPECT_TRUE(Contains(engine.DiagnosticState(), L"mode=async"));
  }
  // The second adapter drives the monitor at x = 3840.
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(Initialize(engine, MonitorFromPoint(POINT{3900, 10}, MONITOR_DEFAULTTONULL)), S_OK);
  EXPECT_EQ(engine.EncoderName(), L"Second Encoder [Second GPU]");
}

TEST(EncoderSelectionTest, MonitorOnNoGpuStillTriesEveryGpuInTheSecondPass) {
  ScopedMachine machine(TwoGpus());
  MediaFoundationH264Encoder engine;
  // The synthetic monitor of the software adapter at (0, 0).
  ASSERT_EQ(Initialize(engine, MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL)), S_OK);
  EXPECT_EQ(engine.EncoderName(), L"First Encoder [First GPU]");
}

TEST(EncoderSelectionTest, SoftwareAdaptersAreSkippedAndTheUnrestrictedListFollows) {
  // A hardware encoder bound to the software adapter is reachable only without an adapter.
  ScopedMachine machine(MachineWith({}, {HardwareEncoder(L"Odd Encoder", LUID{0x0000D1A5, 0})}));
  machine->Trace().Start();
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(Initialize(engine), S_OK);
  EXPECT_EQ(machine->Trace().Count("MFTEnum2"), 0u);
  EXPECT_EQ(engine.EncoderName(), L"Odd Encoder");
  EXPECT_TRUE(engine.IsHardwareAccelerated());
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L"adapter=none"));
}

TEST(EncoderSelectionTest, MissingMFTEnum2NarrowsTheSearchToTheUnrestrictedList) {
  MachineDescription description = TwoGpus();
  ASSERT_TRUE(description.RemoveExport(L"mfplat.dll", "MFTEnum2"));
  ScopedMachine machine(description);
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(Initialize(engine), S_OK);
  EXPECT_EQ(engine.EncoderName(), L"First Encoder");  // no adapter, no brackets
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(),
                       L"[1] Resolve MFTEnum2 for adapter-specific encoder enumeration failed [HRESULT=0x8007007F]"));
}

TEST(EncoderSelectionTest, FailedCandidateIsRecordedShutDownAndTheNextTried) {
  ScopedMachine machine(TwoGpus());
  // The first activation the engine makes is the first GPU's encoder.
  machine->Faults().Fail("IMFActivate::ActivateObject", E_FAIL).Times(1);
  machine->Trace().Start();
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(Initialize(engine), S_OK);
  EXPECT_EQ(engine.EncoderName(), L"Second Encoder [Second GPU]");
  // The activation that failed is the one shut down, once.
  const auto activated = machine->Trace().Select("IMFActivate::ActivateObject");
  ASSERT_GE(activated.size(), 2u);
  ASSERT_EQ(activated.front().result, E_FAIL);
  EXPECT_EQ(machine->Trace().Select("IMFActivate::ShutdownObject", activated.front().object).size(), 1u);
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(),
                       L"Configure H.264 encoder candidate failed [HRESULT=0x80004005, name=E_FAIL] (The operation "
                       L"failed for an unspecified reason.) {encoder=First Encoder, adapter=First GPU}"));
  EXPECT_EQ(engine.LastError(), L"");  // a hardware encoder streams: no error to report
}

TEST(EncoderSelectionTest, MissingFriendlyNamesGetDefaultNames) {
  EncoderDescription hardware = HardwareEncoder(L"", kFirstGpu);
  ScopedMachine machine(MachineWith({GpuAdapter(L"First GPU", kFirstGpu)}, {hardware}));
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(Initialize(engine), S_OK);
  EXPECT_EQ(engine.EncoderName(), L"Media Foundation hardware H.264 encoder [First GPU]");
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(), L"Read H.264 encoder friendly name failed [HRESULT=0xC00D36E6"));
}

TEST(EncoderSelectionTest, PreferredSoftwareEncoderFirstThenTheEnumeratedOnes) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  {
    MediaFoundationH264Encoder engine;
    ASSERT_EQ(Initialize(engine), S_OK);
    EXPECT_FALSE(engine.IsHardwareAccelerated());
    EXPECT_EQ(engine.EncoderName(), L"Microsoft H.264 Video Encoder MFT");
    // The software encoder streams, and LastError still says why hardware was not used.
    EXPECT_TRUE(StartsWith(engine.LastError(), L"Enumerate hardware H.264 encoders failed [HRESULT=0xC00D5212"));
  }
  machine->Faults().Fail("CoCreateInstance", REGDB_E_CLASSNOTREG).Always();
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(Initialize(engine), S_OK);
  EXPECT_EQ(engine.EncoderName(), L"H264 Encoder MFT");  // the enumerated one, by its friendly name
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(),
                       L"Create preferred Microsoft software H.264 encoder failed [HRESULT=0x80040154]"));
}

TEST(EncoderSelectionTest, NoEncoderAtAllExplainsBothSearches) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  machine->Faults().Fail("CoCreateInstance", REGDB_E_CLASSNOTREG).Always();
  machine->Faults().Fail("MFTEnumEx", E_FAIL).Always();
  MediaFoundationH264Encoder engine;
  EXPECT_EQ(Initialize(engine), E_FAIL);
  const std::wstring error = engine.LastError();
  EXPECT_TRUE(StartsWith(error, L"Create Media Foundation software H.264 encoder failed [HRESULT=0x80004005"));
  EXPECT_TRUE(Contains(error, L"; hardware attempts: Enumerate hardware H.264 encoders failed [HRESULT=0x80004005"));
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(), L"Enumerate unrestricted hardware H.264 encoders failed"));
  EXPECT_TRUE(Contains(engine.DiagnosticFailures(), L"Enumerate software H.264 encoders failed"));
}

TEST(EncoderSelectionTest, HardwareEncoderKeyNamesClassAndAdapter) {
  ScopedMachine machine(TwoGpus());
  ComPtr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter1> adapter;
  ASSERT_EQ(factory->EnumAdapters1(1, adapter.GetAddressOf()), S_OK);  // 0 is the basic render adapter
  const CLSID clsid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  IMFActivate** activations = nullptr;
  UINT32 count = 0;
  const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
  ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE, nullptr, &h264, &activations, &count), S_OK);
  ASSERT_EQ(count, 2u);
  activations[0]->SetGUID(MFT_TRANSFORM_CLSID_Attribute, clsid);
  EXPECT_EQ(QuenlorNative::Internal::BuildHardwareEncoderKey(L"X", activations[0], adapter.Get()),
            L"X|{01234567-89AB-CDEF-0123-456789ABCDEF}|0:1A2B3");
  EXPECT_EQ(QuenlorNative::Internal::BuildHardwareEncoderKey(L"X", nullptr, nullptr), L"X|unknown-clsid|unrestricted");
  for (UINT32 index = 0; index < count; ++index) activations[index]->Release();
  CoTaskMemFree(activations);
}

// A host's own encoder, registered for its process alone (MFTRegisterLocal):
// the class factory makes the emulated transform of one description.
class LocalEncoderFactory final : public QuenlorContract::StackClassFactory {
 public:
  explicit LocalEncoderFactory(EncoderDescription description) : description_(std::move(description)) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** object) override {
    return QuenlorEmulation::CreateH264EncoderTransform(description_, iid, object);
  }

 private:
  EncoderDescription description_;
};

TEST(EncoderSelectionTest, AHardwareEncoderTheHostRegisteredForItsProcessIsChosenAndExcludedOnFailure) {
  // The machine lists no hardware encoder of its own.
  EncoderDescription local = HardwareEncoder(L"", kFirstGpu);
  local.listed = false;
  local.behaviour.failsInputFrom = 2;
  ScopedMachine machine(MachineWith({GpuAdapter(L"First GPU", kFirstGpu)}, {local}));
  LocalEncoderFactory factory(local);
  const MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, MFVideoFormat_NV12};
  const MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, MFVideoFormat_H264};
  ASSERT_EQ(MFTRegisterLocal(&factory, MFT_CATEGORY_VIDEO_ENCODER, L"Host encoder", MFT_ENUM_FLAG_HARDWARE, 1, &input,
                             1, &output),
            S_OK);
  {
    Quenlor::Encoder encoder;
    FrameCollector collector;
    ASSERT_EQ(encoder.Setup(320, 240, 1000000, 30.0f, 1.0f, collector.Sink()), 0) << encoder.LastError();
    // A process-local transform is never one adapter's: found by the unrestricted search.
    EXPECT_TRUE(encoder.IsHardwareAccelerated());
    EXPECT_EQ(encoder.EncoderName(), L"Media Foundation hardware H.264 encoder");
    // Its third input fails: it is excluded, and the software encoder takes that bitmap.
    Quenlor::BgraBitmap bitmap(320, 240);
    for (int index = 0; index < 4; ++index) ASSERT_EQ(encoder.Encode(&bitmap), 0) << encoder.LastError();
    EXPECT_FALSE(encoder.IsHardwareAccelerated());
    EXPECT_EQ(collector.frames.size(), 4u);
  }
  EXPECT_EQ(MFTUnregisterLocal(&factory), S_OK);
}

}  // namespace
