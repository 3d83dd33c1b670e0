// An access unit the encoder made but the engine could not collect is lost
// to the host; the stream must heal at the next frame, not at the next
// scheduled key frame (with no interval: never). Judged by libavcodec.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "convert/BgraToNv12.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::EncodedFrameKind;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr int kWidth = 320;
constexpr int kHeight = 192;
constexpr int kFrames = 40;
constexpr int kLostFrame = 10;

struct LossCase {
  const char* name;
  bool asynchronous;
  const char* call;     // the engine's last call of this name while it collects the frame fails
  const GUID* key;      // or, when set, its call with this key
  const wchar_t* step;  // the step the failure list names
  const wchar_t* path;  // how the output path reports it
};

void PrintTo(const LossCase& lossCase, std::ostream* out) { *out << lossCase.name; }

MachineDescription LossMachine(bool asynchronous) {
  return SoftwareMachine([&](EncoderDescription& encoder) { encoder.asynchronous = asynchronous; });
}

class EngineRun {
 public:
  HRESULT Start() { return engine.Initialize(kWidth, kHeight, 2000000, 30, 0, nullptr); }
  HRESULT Encode(int index) {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth, kHeight, index);
    return engine.EncodeBgra(bitmap.Pixels(), bitmap.Stride(), frames);
  }
  MediaFoundationH264Encoder engine;
  std::vector<EncodedFrame> frames;
};

// How many calls named `call` the encode of frame `index` makes when nothing
// fails: the last of them is the engine's own, made while it collects.
std::uint32_t CallsWhileEncoding(bool asynchronous, const char* call, int index) {
  ScopedMachine machine(LossMachine(asynchronous));
  EngineRun run;
  EXPECT_EQ(run.Start(), S_OK);
  for (int frame = 0; frame < index; ++frame) EXPECT_EQ(run.Encode(frame), S_OK);
  machine->Trace().Start();
  EXPECT_EQ(run.Encode(index), S_OK);
  return static_cast<std::uint32_t>(machine->Trace().Count(call));
}

std::vector<std::uint8_t> SourceLuma(int index) {
  Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth, kHeight, index);
  std::vector<std::uint8_t> nv12;
  EXPECT_EQ(QuenlorNative::ConvertBgraToNv12(bitmap.Pixels(), bitmap.Stride(), kWidth, kHeight, nv12), S_OK);
  nv12.resize(static_cast<std::size_t>(kWidth) * kHeight);
  return nv12;
}

class OutputLossTest : public testing::TestWithParam<LossCase> {};

TEST_P(OutputLossTest, TheNextFrameIsAKeyFrameAndTheStreamDecodesCleanlyFromIt) {
  const LossCase& c = GetParam();
  ScopedMachine machine(LossMachine(c.asynchronous));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  for (int index = 0; index < kFrames; ++index) {
    if (index != kLostFrame) {
      ASSERT_EQ(run.Encode(index), S_OK) << index;
      continue;
    }
    auto& rule = machine->Faults().Fail(c.call, E_FAIL);
    if (c.key != nullptr) {
      rule.WithKey(*c.key);
    } else {
      rule.FromCall(CallsWhileEncoding(c.asynchronous, c.call, index));
    }
    ASSERT_EQ(run.Encode(index), E_FAIL);
    EXPECT_EQ(rule.FailedCalls(), 1u);
    EXPECT_TRUE(StartsWith(HostLastError(run.engine), L"Encode H.264 frame failed [HRESULT=0x80004005"));
    const std::wstring failures = HostFailures(run.engine);
    EXPECT_TRUE(Contains(failures, std::wstring(c.step) + L" failed [HRESULT=0x80004005")) << failures;
    EXPECT_TRUE(Contains(failures, std::wstring(c.path) + L" failed [HRESULT=0x80004005")) << failures;
    machine->Faults().Clear();
  }

  // One frame is missing; the one after it starts over, and no other does.
  ASSERT_EQ(run.frames.size(), static_cast<std::size_t>(kFrames - 1));
  for (std::size_t at = 0; at < run.frames.size(); ++at) {
    const bool key = at == 0 || at == kLostFrame;
    EXPECT_EQ(run.frames[at].kind, key ? EncodedFrameKind::Idr : EncodedFrameKind::Predicted) << at;
  }
  std::vector<std::uint8_t> stream;
  for (const EncodedFrame& frame : run.frames) stream.insert(stream.end(), frame.data.begin(), frame.data.end());
  const auto pictures = DecodeH264(stream);
  ASSERT_EQ(pictures.size(), run.frames.size());
  for (std::size_t at = 0; at < pictures.size(); ++at) {
    const int source = static_cast<int>(at) < kLostFrame ? static_cast<int>(at) : static_cast<int>(at) + 1;
    // A picture predicted from the lost one decodes far below this (about 14 dB here).
    EXPECT_GE(PlanePsnr(pictures[at].planes[0], SourceLuma(source)), 35.0) << "picture of frame " << source;
  }
}

INSTANTIATE_TEST_SUITE_P(
    LostWhileCollecting, OutputLossTest,
    testing::Values(LossCase{"Contiguous", false, "IMFSample::ConvertToContiguousBuffer", nullptr,
                             L"Convert H.264 output sample to contiguous buffer",
                             L"Collect H.264 encoder output sample"},
                    LossCase{"Lock", false, "IMFMediaBuffer::Lock", nullptr, L"Lock contiguous H.264 output buffer",
                             L"Collect H.264 encoder output sample"},
                    LossCase{"Unlock", false, "IMFMediaBuffer::Unlock", nullptr, L"Unlock H.264 output buffer",
                             L"Collect H.264 encoder output sample"},
                    LossCase{"CleanPoint", false, "IMFAttributes::GetUINT32", &MFSampleExtension_CleanPoint,
                             L"Read H.264 clean-point sample attribute", L"Drain synchronous H.264 output"},
                    LossCase{"AsynchronousLock", true, "IMFMediaBuffer::Lock", nullptr,
                             L"Lock contiguous H.264 output buffer", L"Process asynchronous H.264 output"}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST(OutputSampleTest, AFailedCallerAllocatedSampleIsNamedAndTheFrameStillArrives) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription&) {}));
  EngineRun run;
  ASSERT_EQ(run.Start(), S_OK);
  // The first sample of the encode is the input; the second is for the output.
  machine->Faults().Fail("MFCreateSample", E_OUTOFMEMORY).FromCall(2);
  EXPECT_EQ(run.Encode(0), E_OUTOFMEMORY);
  const std::wstring failures = HostFailures(run.engine);
  const std::wstring expected[] = {L"Create H.264 output sample object", L"Create caller-allocated H.264 output sample",
                                   L"Drain synchronous H.264 output",    L"Drain synchronous H.264 output after input",
                                   L"Submit H.264 encoder input sample", L"Encode H.264 frame"};
  std::size_t at = 0;
  for (const std::wstring& step : expected) {
    at = failures.find(step + L" failed [HRESULT=0x8007000E", at);
    ASSERT_NE(at, std::wstring::npos) << "missing or out of order: " << std::string(step.begin(), step.end());
  }
  EXPECT_TRUE(StartsWith(HostLastError(run.engine), L"Encode H.264 frame failed [HRESULT=0x8007000E"));
  // The encoder kept the picture: the next call collects it before its own.
  EXPECT_TRUE(run.frames.empty());
  ASSERT_EQ(run.Encode(1), S_OK);
  ASSERT_EQ(run.frames.size(), 2u);
  EXPECT_EQ(run.frames[0].kind, EncodedFrameKind::Idr);
  EXPECT_EQ(DecodeH264(std::vector<std::uint8_t>(run.frames[0].data)).size(), 1u);
}

}  // namespace
