// quenlor-encode --capture: the encoder captures the chosen monitor itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "tests/support/H264Decoder.h"
#include "tests/support/XvfbServer.h"
#include "tests/tools/ToolRun.h"

namespace {

using QuenlorTest::RunTool;
using QuenlorTest::TempPath;
using QuenlorTest::ToolRun;

// The synthetic desktop, whatever X screen the test itself runs under.
constexpr const char* kWithoutX = "env -u DISPLAY ";

// The whole number right after the first `text` in `output`, or -1. (No
// <regex>: GCC 12 warns falsely inside it once the sanitizers are on.)
long long NumberAfter(const std::string& output, const std::string& text) {
  const std::size_t at = output.find(text);
  if (at == std::string::npos) return -1;
  const std::size_t start = at + text.size();
  const std::size_t end = output.find_first_not_of("0123456789", start);
  if (end == start) return -1;
  return std::stoll(output.substr(start, end - start));
}

TEST(QuenlorEncodeCaptureTest, EncodesTheMonitorAndCountsEveryPoll) {
  const std::string output = TempPath("capture.h264");
  const ToolRun run = RunTool("--capture --size 640x360 --frames 40 --fps 120 -o " + output, kWithoutX);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The default machine's monitor is 1920x1080; --size scales it.
  EXPECT_NE(run.output.find("\ncapture: Windows Graphics Capture, monitor 0 (1920x1080) encoded at 640x360\n"),
            std::string::npos)
      << run.output;
  const long long captured = NumberAfter(run.output, "\npolls: 40 (captured ");
  const long long redelivered = NumberAfter(run.output, ", re-delivered ");
  const long long empty = NumberAfter(run.output, ", empty ");
  ASSERT_GE(captured, 1) << run.output;
  EXPECT_NE(run.output.find("\npolls: 40 (captured " + std::to_string(captured) + ", re-delivered " +
                            std::to_string(redelivered) + ", empty " + std::to_string(empty) + ")\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(captured + redelivered + empty, 40) << run.output;
  // The tool's counts are the encoder's: every poll, every picture it got.
  EXPECT_EQ(NumberAfter(run.output, ", capturePolls="), 40) << run.output;
  EXPECT_EQ(NumberAfter(run.output, ", captureFrames="), captured + redelivered) << run.output;
  EXPECT_EQ(NumberAfter(run.output, ", captureEmpty="), empty) << run.output;
  EXPECT_NE(run.output.find(", conversion=gpu,"), std::string::npos) << run.output;

  const auto pictures = QuenlorTest::DecodeH264(QuenlorTest::ReadFile(output));
  // The file holds what the sink got: every frame the summary counts, the first a key frame.
  ASSERT_EQ(static_cast<long long>(pictures.size()), NumberAfter(run.output, "\nframes: ")) << run.output;
  ASSERT_FALSE(pictures.empty());
  EXPECT_TRUE(pictures.front().keyFrame);
  EXPECT_EQ(pictures.front().width, 640);
  EXPECT_EQ(pictures.front().height, 360);
  std::remove(output.c_str());
}

// The hdr-monitor machine's 16-bit float desktop is tone-mapped on the GPU,
// as the diagnostic line the tool prints says.
TEST(QuenlorEncodeCaptureTest, AnHdrMonitorIsCapturedAndToneMapped) {
  const std::string output = TempPath("capture-hdr.h264");
  const ToolRun run = RunTool("--machine hdr-monitor --capture --frames 4 --fps 120 --size 640x360 -o " + output);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(", hdrSource=yes, hdrToneMap=gpu, hdrCurve=bt2390, sdrWhiteNits=200, hdrPeakNits=1000, "
                            "captureFormat=10,"),
            std::string::npos)
      << run.output;
  std::remove(output.c_str());
}

// The failing-gpu machine's monitor GPU dies mid-capture: the run goes on
// through the spare GPU, whose stream starts with the one new key frame.
// (The desktop changes every 16 ms: 40 polls a 60th of a second apart capture
// well over the eleven frames the dying encoder takes.)
TEST(QuenlorEncodeCaptureTest, AGpuThatDiesMidCaptureHandsTheStreamToTheSpareGpu) {
  const std::string output = TempPath("capture-failing-gpu.h264");
  const ToolRun run = RunTool("--machine failing-gpu --capture --frames 40 --fps 60 --size 320x180 -o " + output);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(
      run.output.find("\nencoder: Quenlor Virtual Spare H.264 Encoder MFT [Quenlor Virtual Spare GPU] (hardware)\n"),
      std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\ncapture: Windows Graphics Capture,"), std::string::npos) << run.output;
  EXPECT_EQ(NumberAfter(run.output, "\n  IDR  frames: "), 2) << run.output;
  const auto pictures = QuenlorTest::DecodeH264(QuenlorTest::ReadFile(output));
  EXPECT_EQ(static_cast<long long>(pictures.size()), NumberAfter(run.output, "\nframes: ")) << run.output;
  std::remove(output.c_str());
}

// --seconds of a capture are frame slots at the frame rate, one poll each.
TEST(QuenlorEncodeCaptureTest, SecondsGiveOnePollPerFrameSlot) {
  const std::string output = TempPath("capture-seconds.h264");
  const ToolRun run = RunTool("--capture --seconds 0.5 --fps 20 --size 320x180 -o " + output, kWithoutX);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_GE(NumberAfter(run.output, "\npolls: 10 (captured "), 1) << run.output;
  std::remove(output.c_str());
}

// With DISPLAY set the default machine's monitor is that X screen, as in the
// demo: the capture has the screen's size, and a screen nobody draws on is
// one captured picture and then nothing new (XDamage reports no change).
TEST(QuenlorEncodeCaptureTest, TheDefaultMachineCapturesTheXScreenThatDisplayNames) {
  if (!QuenlorTest::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed: the X screen demo is untested";
  QuenlorTest::XvfbServer server;
  std::string whyNot;
  ASSERT_TRUE(server.Start(400, 300, whyNot)) << whyNot;
  const std::string output = TempPath("capture-x11.h264");
  const ToolRun run = RunTool("--capture --frames 6 --fps 60 -o " + output, "DISPLAY=" + server.DisplayName() + " ");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("\ncapture: Windows Graphics Capture, monitor 0 (400x300) encoded at 400x300\n"
                            "polls: 6 (captured 1, re-delivered 0, empty 5)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(", captureSize=400x300, encodeSize=400x300, capturePolls=6, captureFrames=1, "
                            "captureEmpty=5,"),
            std::string::npos)
      << run.output;
  std::remove(output.c_str());
}

// Machines where the encoder cannot capture: the run fails before any poll,
// says why and leaves no file.
struct CaptureRefusal {
  const char* name;
  std::string arguments;
  int exitCode;
  std::string message;  // the whole first message line
};

void PrintTo(const CaptureRefusal& c, std::ostream* out) { *out << c.name; }

class QuenlorEncodeCaptureRefusalTest : public testing::TestWithParam<CaptureRefusal> {};

TEST_P(QuenlorEncodeCaptureRefusalTest, FailsSayingWhyAndWritesNothing) {
  const CaptureRefusal& c = GetParam();
  const std::string output = TempPath(std::string("refused-") + c.name + ".h264");
  const ToolRun run = RunTool("--capture --frames 5 -o " + output + " " + c.arguments, kWithoutX);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  EXPECT_NE(run.output.find("quenlor-encode: " + c.message + "\n"), std::string::npos) << run.output;
  EXPECT_TRUE(QuenlorTest::FilesNamedLike(output).empty()) << "a refused run created its output";
}

INSTANTIATE_TEST_SUITE_P(
    Machines, QuenlorEncodeCaptureRefusalTest,
    testing::Values(
        CaptureRefusal{"SoftwareOnly", "--machine software-only", 1,
                       "--capture: native capture is not active: it needs a hardware H.264 encoder, and this "
                       "machine gives the software one (Microsoft H.264 Video Encoder MFT), as a machine without a "
                       "GPU encoder does"},
        CaptureRefusal{"NoVideoProcessor", "--machine no-video-processor", 1,
                       "--capture: native capture is not active: it needs colour conversion on the GPU, and Quenlor "
                       "Virtual GPU H.264 Encoder MFT [Quenlor Virtual GPU Without Video Processor] is fed by the "
                       "CPU converter (the GPU has no usable video processor)"},
        CaptureRefusal{"NoSuchMonitor", "--monitor 3", 2, "no monitor 3"},
        CaptureRefusal{"WithInput", "--input /dev/zero", 2,
                       "--capture encodes the monitor and reads no --input (drop one of them)"}),
    [](const testing::TestParamInfo<CaptureRefusal>& info) { return std::string(info.param.name); });

}  // namespace
