// The tools' command lines, good and bad, with the exit code each ends
// with: 0 done, 2 a wrong command line, 1 a run that was tried and failed.
// The spellings users know from GNU tools work in every tool: --name=value,
// -ovalue, --version, - for standard output, -- before operands.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "tests/tools/ToolRun.h"

namespace {

namespace fs = std::filesystem;

struct CommandLine {
  const char* name;
  const char* tool;
  std::string arguments;  // OUT stands for an output file in a temporary folder
  int exitCode;
};

void PrintTo(const CommandLine& c, std::ostream* out) { *out << c.name; }

class ToolCommandLineTest : public testing::TestWithParam<CommandLine> {};

TEST_P(ToolCommandLineTest, EndsWithItsExitCode) {
  const CommandLine& c = GetParam();
  const std::string output = QuenlorTest::TempPath(std::string("command-line-") + c.name);
  std::string arguments = c.arguments;
  for (std::size_t at = arguments.find("OUT"); at != std::string::npos; at = arguments.find("OUT", at)) {
    arguments.replace(at, 3, output);
  }
  const QuenlorTest::ToolRun run = QuenlorTest::RunProgram(c.tool, arguments + " </dev/null", "env -u DISPLAY ");
  EXPECT_EQ(run.exitCode, c.exitCode) << c.tool << " " << arguments << "\n" << run.output;
  // A run that succeeded wrote its output where it was told; any other left none.
  if (c.arguments.find("OUT") != std::string::npos) {
    EXPECT_EQ(fs::exists(output), c.exitCode == 0) << run.output;
  }
  std::remove(output.c_str());
}

constexpr const char* kEncode = QUENLOR_ENCODE_TOOL;
constexpr const char* kCapture = QUENLOR_CAPTURE_TOOL;
constexpr const char* kMachine = QUENLOR_MACHINE_TOOL;

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolCommandLineTest,
    testing::Values(
        // quenlor-encode
        CommandLine{"EncodeSeparateValues", kEncode, "--machine software-only --size 64x48 --frames 2 -o OUT", 0},
        CommandLine{"EncodeAttachedValues", kEncode, "--machine=software-only --size=64x48 --fps=25 --frames=2 -oOUT",
                    0},
        CommandLine{"EncodeSecondsAlone", kEncode, "--machine software-only --size 64x48 --seconds 0.1 -o OUT", 0},
        CommandLine{"EncodeVersion", kEncode, "--version", 0}, CommandLine{"EncodeHelp", kEncode, "-h", 0},
        CommandLine{"EncodeSecondsAndFrames", kEncode, "--seconds 1 --frames 5 -o OUT", 2},
        CommandLine{"EncodeFlagWithAValue", kEncode, "--capture=1 -o OUT", 2},
        CommandLine{"EncodeUnknownOption", kEncode, "--frame-rate=30 -o OUT", 2},
        CommandLine{"EncodeOperand", kEncode, "OUT", 2}, CommandLine{"EncodeMissingValue", kEncode, "--size", 2},
        CommandLine{"EncodeOddSize", kEncode, "--machine software-only --size 63x48 -o OUT", 2},
        CommandLine{"EncodeFrameRateBeyondTheEncoder", kEncode, "--fps 5000000 -o OUT", 2},
        CommandLine{"EncodeNoSuchMonitor", kEncode, "--monitor 9 -o OUT", 2},
        CommandLine{"EncodeEmptyStandardInput", kEncode, "--machine software-only --input - -o OUT", 1},
        CommandLine{"EncodeMissingInput", kEncode, "--input /nonexistent.bgra --size 64x48 -o OUT", 1},
        CommandLine{"EncodeDirectoryInput", kEncode, "--input / --size 64x48 -o OUT", 1},
        CommandLine{"EncodeOutputInAMissingFolder", kEncode, "--machine software-only --size 64x48 -o /nonexistent/x",
                    1},
        CommandLine{"EncodeFullDevice", kEncode, "--machine software-only --size 64x48 --frames 2 -o /dev/full", 1},
        // quenlor-capture
        CommandLine{"CaptureSeparateValues", kCapture, "--machine two-gpus --monitor 1 -o OUT", 0},
        CommandLine{"CaptureAttachedValues", kCapture, "--machine=two-gpus --monitor=1 -oOUT", 0},
        CommandLine{"CaptureVersion", kCapture, "--version", 0},
        CommandLine{"CaptureNoOutput", kCapture, "--monitor 0", 2},
        CommandLine{"CaptureBadMonitor", kCapture, "--monitor=first -o OUT", 2},
        CommandLine{"CaptureNoSuchMonitor", kCapture, "--monitor=4 -o OUT", 2},
        CommandLine{"CaptureOperand", kCapture, "OUT", 2},
        CommandLine{"CaptureHelpWithAValue", kCapture, "--help=all", 2},
        CommandLine{"CaptureOutputInAMissingFolder", kCapture, "-o /nonexistent/x.png", 1},
        CommandLine{"CaptureDirectoryOutput", kCapture, "-o /", 1},
        CommandLine{"CaptureFullDevice", kCapture, "-o /dev/full", 1},
        // quenlor-machine
        CommandLine{"MachineList", kMachine, "", 0}, CommandLine{"MachineNamed", kMachine, "two-gpus", 0},
        CommandLine{"MachineDesktopAttached", kMachine, "--desktop=hdr two-gpus", 0},
        CommandLine{"MachineAfterDoubleDash", kMachine, "-- default", 0},
        CommandLine{"MachineVersion", kMachine, "--version", 0},
        CommandLine{"MachineUnknownName", kMachine, "laptop", 2},
        CommandLine{"MachineTwoNames", kMachine, "default two-gpus", 2},
        CommandLine{"MachineUnknownOption", kMachine, "--list", 2},
        CommandLine{"MachineMissingValue", kMachine, "--desktop", 2}),
    [](const testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

// --version says the tool and the version of the library it was built with.
TEST(ToolCommandLineVersionTest, EveryToolNamesItselfAndTheVersion) {
  for (const auto& [tool, name] : {std::pair{kEncode, "quenlor-encode"}, std::pair{kCapture, "quenlor-capture"},
                                   std::pair{kMachine, "quenlor-machine"}}) {
    const QuenlorTest::ToolRun run = QuenlorTest::RunProgram(tool, "--version");
    EXPECT_EQ(run.exitCode, 0) << name;
    EXPECT_EQ(run.output, std::string(name) + " " + QUENLOR_VERSION_TEXT + "\n");
  }
}

}  // namespace
