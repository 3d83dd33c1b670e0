// The emulation is a platform, not a second caller of itself: its own work
// never meets the fault plan or the call trace, a rule that never fired fails
// its test, and an emulated encoder answers as a real one does.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/encoders/H264EncoderTransform.h"
#include "platform/ComPtr.h"
#include "platform/InterfaceIds.h"
#include "platform/Platform.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::FaultRule;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

constexpr UINT32 kWidth = 64;
constexpr UINT32 kHeight = 64;
constexpr DWORD kFrameBytes = kWidth * kHeight * 3 / 2;

ComPtr<IMFMediaType> VideoType(const GUID& subtype) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, kWidth, kHeight);
  MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
  return type;
}

ComPtr<IMFSample> SampleWithBuffer(DWORD capacity, DWORD length, std::optional<LONGLONG> time) {
  ComPtr<IMFSample> sample;
  EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateMemoryBuffer(capacity, buffer.GetAddressOf()), S_OK);
  buffer->SetCurrentLength(length);
  sample->AddBuffer(buffer.Get());
  if (time) {
    sample->SetSampleTime(*time);
    sample->SetSampleDuration(333333);
  }
  return sample;
}

ComPtr<IMFTransform> MakeTransform(const EncoderDescription& description) {
  ComPtr<IMFTransform> transform;
  EXPECT_EQ(QuenlorEmulation::CreateH264EncoderTransform(description, IID_IMFTransform,
                                                         reinterpret_cast<void**>(transform.GetAddressOf())),
            S_OK);
  return transform;
}

std::vector<std::uint8_t> SampleBytes(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
  std::vector<std::uint8_t> bytes(data, data + length);
  buffer->Unlock();
  return bytes;
}

struct ModeCase {
  const char* name;
  bool asynchronous;
  bool providesSamples;
};
void PrintTo(const ModeCase& mode, std::ostream* out) { *out << mode.name; }

class InternalWorkTest : public testing::TestWithParam<ModeCase> {};

// Calls that the encoder makes for its own work: creating its attribute
// store and events, copying types, reading the sample it is given, filling
// the output sample. Each rule failed them all before; the system's own
// calls to them are not made while the rules stand.
const char* const kInternalCalls[] = {
    "MFCreateAttributes",
    "MFCreateMediaType",
    "MFCreateSample",
    "MFCreateMemoryBuffer",
    "MFCreateMediaEvent",
    "IMFAttributes::GetUINT32",
    "IMFAttributes::GetUINT64",
    "IMFAttributes::GetItemType",
    "IMFAttributes::CopyAllItems",
    "IMFAttributes::SetBlob",
    "IMFSample::GetSampleTime",
    "IMFSample::GetSampleDuration",
    "IMFSample::SetSampleTime",
    "IMFSample::GetBufferByIndex",
    "IMFSample::ConvertToContiguousBuffer",
    "IMFSample::AddBuffer",
    "IMFMediaBuffer::Lock",
    "IMFMediaBuffer::Unlock",
    "IMFMediaBuffer::SetCurrentLength",
    "IMFMediaEventQueue::QueueEvent",
    "ICodecAPI::IsSupported",
};

TEST_P(InternalWorkTest, NeverMeetsTheFaultPlanOrTheTrace) {
  const ModeCase mode = GetParam();
  ScopedMachine machine;
  EncoderDescription description;  // the platform's synchronous software encoder
  description.asynchronous = mode.asynchronous;
  description.behaviour.providesSamples = mode.providesSamples;
  const ComPtr<IMFMediaType> outputType = VideoType(MFVideoFormat_H264);
  const ComPtr<IMFMediaType> inputType = VideoType(MFVideoFormat_NV12);
  const ComPtr<IMFSample> frame = SampleWithBuffer(kFrameBytes, kFrameBytes, 0);
  const ComPtr<IMFSample> outputSample = mode.providesSamples ? nullptr : SampleWithBuffer(1 << 20, 0, std::nullopt);

  std::vector<FaultRule*> rules;
  for (const char* call : kInternalCalls)
    rules.push_back(&machine->Faults().Fail(call, E_OUTOFMEMORY).Always().Optional());
  machine->Trace().Start();
  std::vector<std::string> expected;
  auto expect = [&](const char* call, HRESULT hr) {
    expected.push_back(call);
    EXPECT_EQ(hr, S_OK) << call;
  };

  // Made while MFCreateAttributes fails: a real store, never S_OK with null.
  const ComPtr<IMFTransform> transform = MakeTransform(description);
  ASSERT_NE(transform, nullptr);
  ComPtr<IMFAttributes> attributes;
  expect("IMFTransform::GetAttributes", transform->GetAttributes(attributes.GetAddressOf()));
  ASSERT_NE(attributes, nullptr);
  if (mode.asynchronous) expect("IMFAttributes::SetUINT32", attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1));
  ComPtr<ICodecAPI> codec;
  expect("IUnknown::QueryInterface", transform.As(&codec));
  expect("IMFTransform::SetOutputType", transform->SetOutputType(0, outputType.Get(), 0));
  expect("IMFTransform::SetInputType", transform->SetInputType(0, inputType.Get(), 0));
  // Reconfiguring reads the output type again; it stays 64x64, not 0x0.
  VARIANT bitrate;
  VariantInit(&bitrate);
  bitrate.vt = VT_UI4;
  bitrate.ulVal = 400000;
  expect("ICodecAPI::SetValue", codec->SetValue(&CODECAPI_AVEncCommonMeanBitRate, &bitrate));
  expect("IMFTransform::ProcessMessage", transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
  expect("IMFTransform::ProcessMessage", transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0));
  ComPtr<IMFMediaEventGenerator> events;
  auto nextEvent = [&](MediaEventType wanted) {
    ComPtr<IMFMediaEvent> event;
    expect("IMFMediaEventGenerator::GetEvent", events->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()));
    MediaEventType type = MEUnknown;
    if (event != nullptr) expect("IMFMediaEvent::GetType", event->GetType(&type));
    EXPECT_EQ(type, wanted);  // no event is dropped
  };
  if (mode.asynchronous) {
    expect("IUnknown::QueryInterface", transform.As(&events));
    nextEvent(METransformNeedInput);
  }
  expect("IMFTransform::ProcessInput", transform->ProcessInput(0, frame.Get(), 0));
  if (mode.asynchronous) nextEvent(METransformHaveOutput);
  MFT_OUTPUT_DATA_BUFFER output{0, outputSample.Get(), 0, nullptr};
  DWORD status = 0;
  expect("IMFTransform::ProcessOutput", transform->ProcessOutput(0, 1, &output, &status));
  machine->Trace().Stop();

  EXPECT_EQ(machine->Trace().Names(), expected);
  for (const FaultRule* rule : rules) EXPECT_EQ(rule->FailedCalls(), 0u) << rule->Describe();
  machine->Faults().Clear();
  ASSERT_NE(output.pSample, nullptr);
  const auto pictures = DecodeH264(SampleBytes(output.pSample));
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].width, static_cast<int>(kWidth));
  if (mode.providesSamples) output.pSample->Release();
}

INSTANTIATE_TEST_SUITE_P(Modes, InternalWorkTest,
                         testing::Values(ModeCase{"SynchronousCallerAllocated", false, false},
                                         ModeCase{"SynchronousProvidingSamples", false, true},
                                         ModeCase{"AsynchronousProvidingSamples", true, true}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(FaultRuleTest, ARuleThatNeverFiredFailsTheTestNamingIt) {
  EXPECT_NONFATAL_FAILURE(
      {
        ScopedMachine machine;
        machine->Faults().Fail("MFCreateMediaTyp", E_FAIL);  // mistyped: matches nothing
      },
      "fault rule never fired: MFCreateMediaTyp failing with 0x80004005");
  // Matched, but not as often as the rule waits for.
  EXPECT_NONFATAL_FAILURE(
      {
        ScopedMachine machine;
        machine->Faults().Fail("MFCreateMediaType", E_FAIL).FromCall(3);
        ComPtr<IMFMediaType> type;
        MFCreateMediaType(type.GetAddressOf());
        MFCreateMediaType(type.ReleaseAndGetAddressOf());
      },
      "MFCreateMediaType failing with 0x80004005 from call 3 (matched 2 calls)");
  ScopedMachine machine;
  machine->Faults().Fail("MFCreateMediaTyp", E_FAIL).Optional();  // said to be allowed to miss
}

TEST(FaultRuleTest, SetGuidIsTracedWithItsValueSoRulesTellSubtypesApart) {
  ScopedMachine machine;
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
  machine->Faults()
      .Fail("IMFAttributes::SetGUID", MF_E_INVALIDMEDIATYPE)
      .WithKey(MF_MT_SUBTYPE)
      .WithValue(MFVideoFormat_NV12);
  machine->Trace().Start();
  EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264), S_OK);
  EXPECT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFVideoFormat_NV12), S_OK);  // another key
  EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12), MF_E_INVALIDMEDIATYPE);
  const auto calls = machine->Trace().Select("IMFAttributes::SetGUID", type.Get(), &MF_MT_SUBTYPE);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].guidValue, MFVideoFormat_H264);
  EXPECT_EQ(calls[1].guidValue, MFVideoFormat_NV12);
  EXPECT_EQ(calls[1].result, MF_E_INVALIDMEDIATYPE);
}

TEST(H264EncoderStrictnessTest, QueryInterfaceIsAnEmulatedCallKeyedByTheInterface) {
  ScopedMachine machine;
  const ComPtr<IMFTransform> transform = MakeTransform(EncoderDescription{});
  machine->Faults().Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_IMFShutdown).OnObject(transform.Get());
  ComPtr<IMFShutdown> shutdown;
  EXPECT_EQ(transform.As(&shutdown), E_NOINTERFACE);
  EXPECT_EQ(shutdown, nullptr);
  EXPECT_EQ(transform.As(&shutdown), S_OK);  // the rule failed one call
  ComPtr<ICodecAPI> codec;
  EXPECT_EQ(transform.As(&codec), S_OK);
}

TEST(H264EncoderStrictnessTest, EveryCallAfterShutdownAnswersShutdown) {
  ScopedMachine machine;
  EncoderDescription description;  // the platform's synchronous software encoder
  description.asynchronous = true;
  const ComPtr<IMFTransform> transform = MakeTransform(description);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(transform->GetAttributes(attributes.GetAddressOf()), S_OK);
  attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
  ASSERT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_H264).Get(), 0), S_OK);
  ComPtr<ICodecAPI> codec;
  ComPtr<IMFMediaEventGenerator> events;
  ComPtr<IMFShutdown> shutdown;
  ASSERT_EQ(transform.As(&codec), S_OK);
  ASSERT_EQ(transform.As(&events), S_OK);
  ASSERT_EQ(transform.As(&shutdown), S_OK);
  ASSERT_EQ(shutdown->Shutdown(), S_OK);

  const ComPtr<IMFMediaType> type = VideoType(MFVideoFormat_H264);
  const ComPtr<IMFSample> frame = SampleWithBuffer(kFrameBytes, kFrameBytes, 0);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_UI4;
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"GetStreamCount",
       [&] {
         DWORD in = 0, out = 0;
         return transform->GetStreamCount(&in, &out);
       }},
      {"GetInputStreamInfo",
       [&] {
         MFT_INPUT_STREAM_INFO info{};
         return transform->GetInputStreamInfo(0, &info);
       }},
      {"GetOutputStreamInfo",
       [&] {
         MFT_OUTPUT_STREAM_INFO info{};
         return transform->GetOutputStreamInfo(0, &info);
       }},
      {"GetAttributes",
       [&] {
         ComPtr<IMFAttributes> a;
         return transform->GetAttributes(a.GetAddressOf());
       }},
      {"GetOutputAvailableType",
       [&] {
         ComPtr<IMFMediaType> t;
         return transform->GetOutputAvailableType(0, 0, t.GetAddressOf());
       }},
      {"GetOutputCurrentType",
       [&] {
         ComPtr<IMFMediaType> t;
         return transform->GetOutputCurrentType(0, t.GetAddressOf());
       }},
      {"GetInputCurrentType",
       [&] {
         ComPtr<IMFMediaType> t;
         return transform->GetInputCurrentType(0, t.GetAddressOf());
       }},
      {"SetOutputType", [&] { return transform->SetOutputType(0, type.Get(), 0); }},
      {"ProcessMessage", [&] { return transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0); }},
      {"ProcessInput", [&] { return transform->ProcessInput(0, frame.Get(), 0); }},
      {"ProcessOutput",
       [&] {
         MFT_OUTPUT_DATA_BUFFER o{0, nullptr, 0, nullptr};
         DWORD s = 0;
         return transform->ProcessOutput(0, 1, &o, &s);
       }},
      {"IsSupported", [&] { return codec->IsSupported(&CODECAPI_AVEncCommonMeanBitRate); }},
      {"GetValue", [&] { return codec->GetValue(&CODECAPI_AVEncCommonMeanBitRate, &value); }},
      {"SetValue",
       [&] {
         value.vt = VT_UI4;
         return codec->SetValue(&CODECAPI_AVEncCommonMeanBitRate, &value);
       }},
      {"GetEvent",
       [&] {
         ComPtr<IMFMediaEvent> e;
         return events->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.GetAddressOf());
       }},
      {"QueueEvent", [&] { return events->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), MF_E_SHUTDOWN) << name;
  EXPECT_EQ(shutdown->Shutdown(), S_OK);  // shutting down twice is harmless
}

TEST(H264EncoderStrictnessTest, ProcessInputWantsATimeStampAndAWholeFrame) {
  ScopedMachine machine;
  const ComPtr<IMFTransform> transform = MakeTransform(EncoderDescription{});
  ASSERT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_H264).Get(), 0), S_OK);
  ASSERT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_NV12).Get(), 0), S_OK);
  struct Case {
    const char* name;
    ComPtr<IMFSample> sample;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no time stamp", SampleWithBuffer(kFrameBytes, kFrameBytes, std::nullopt), MF_E_NO_SAMPLE_TIMESTAMP},
      {"one byte short", SampleWithBuffer(kFrameBytes, kFrameBytes - 1, 0), MF_E_BUFFERTOOSMALL},
      {"large enough but empty", SampleWithBuffer(kFrameBytes * 2, 0, 0), MF_E_BUFFERTOOSMALL},
      {"a whole frame", SampleWithBuffer(kFrameBytes, kFrameBytes, 0), S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(transform->ProcessInput(0, c.sample.Get(), 0), c.expected) << c.name;
}

}  // namespace
