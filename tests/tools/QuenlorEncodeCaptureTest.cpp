// quenlor-encode --capture: the encoder captures the chosen monitor itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "tests/tools/ToolRun.h"

namespace {

using QuenlorTest::RunTool;
using QuenlorTest::TempPath;
using QuenlorTest::ToolRun;

// The synthetic desktop, whatever X screen the test itself runs under.
constexpr const char* kWithoutX = "env -u DISPLAY ";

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
