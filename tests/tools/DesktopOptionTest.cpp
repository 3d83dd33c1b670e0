// --desktop is one option of tools/common that every tool takes alike, in
// any order with --machine.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

struct ToolRun {
  int exitCode;
  std::string output;
};

ToolRun RunCommand(const std::string& command) {
  FILE* pipe = popen(("env -u DISPLAY " + command + " 2>&1").c_str(), "r");
  ToolRun run{-1, {}};
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) run.output += buffer;
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct Tool {
  const char* name;
  const char* path;
  const char* prefix;  // of its error lines
};

void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.name; }

class DesktopOptionTest : public testing::TestWithParam<Tool> {};

TEST_P(DesktopOptionTest, ARefusedSourceIsAUsageErrorNamingTheThreeSources) {
  const ToolRun run = RunCommand(std::string(GetParam().path) + " --desktop sdr");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, std::string(GetParam().prefix) + "--desktop takes synthetic, hdr or x11, not 'sdr'\n");
}

TEST_P(DesktopOptionTest, HelpDescribesTheSources) {
  const ToolRun run = RunCommand(std::string(GetParam().path) + " --help");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("--desktop SOURCE"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("synthetic (a generated desktop), hdr (the generated desktop in scRGB on monitors made "
                            "HDR, 1000 nits peak), x11 (the X screen DISPLAY names)"),
            std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Tools, DesktopOptionTest,
                         testing::Values(Tool{"Encode", QUENLOR_ENCODE_TOOL, "quenlor-encode: "},
                                         Tool{"Capture", QUENLOR_CAPTURE_TOOL, "quenlor-capture: "},
                                         Tool{"Machine", QUENLOR_MACHINE_TOOL, "quenlor-machine: "}),
                         [](const testing::TestParamInfo<Tool>& info) { return std::string(info.param.name); });

// Each monitor line of the machine listing, as the desktop makes it.
TEST(DesktopOptionMachineTest, TheSourceAppliesToEveryMonitorWhicheverOptionComesFirst) {
  const std::string hdr =
      "    monitor 0 \\\\.\\DISPLAY1  1920x1080 at (0,0)  HDR, SDR white 80 nits, peak 1000 nits, synthetic desktop\n"
      "    monitor 1 \\\\.\\DISPLAY2  1920x1080 at (1920,0)  HDR, SDR white 80 nits, peak 1000 nits, synthetic "
      "desktop\n";
  for (const char* arguments : {" two-gpus --desktop hdr", " --desktop hdr two-gpus"}) {
    const ToolRun run = RunCommand(std::string(QUENLOR_MACHINE_TOOL) + arguments + " | grep '  monitor '");
    EXPECT_EQ(run.output, hdr) << arguments;
  }
  const ToolRun sdr =
      RunCommand(std::string(QUENLOR_MACHINE_TOOL) + " --desktop hdr two-gpus --desktop synthetic | grep -c SDR,");
  EXPECT_EQ(sdr.output, "2\n");
}

// Without --machine, --desktop applies to the machine QUENLOR_MACHINE names,
// as any process gets it, not to `default`.
TEST(DesktopOptionMachineTest, TheDesktopGoesOnTheMachineTheEnvironmentNames) {
  const ToolRun machine = RunCommand("QUENLOR_MACHINE=two-gpus " + std::string(QUENLOR_MACHINE_TOOL) +
                                     " --desktop=hdr | grep -E '^Virtual machine|  monitor ' | sed 's/ (Windows.*//'");
  EXPECT_EQ(machine.output,
            "Virtual machine two-gpus\n"
            "    monitor 0 \\\\.\\DISPLAY1  1920x1080 at (0,0)  HDR, SDR white 80 nits, peak 1000 nits, synthetic "
            "desktop\n"
            "    monitor 1 \\\\.\\DISPLAY2  1920x1080 at (1920,0)  HDR, SDR white 80 nits, peak 1000 nits, synthetic "
            "desktop\n");
  const ToolRun encode = RunCommand("QUENLOR_MACHINE=software-only " + std::string(QUENLOR_ENCODE_TOOL) +
                                    " --desktop synthetic --size 64x48 --frames 2 -o /dev/null | grep '^encoder: '");
  EXPECT_EQ(encode.output, "encoder: Microsoft H.264 Video Encoder MFT (software)\n");
}

}  // namespace
