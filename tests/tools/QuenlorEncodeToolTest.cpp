// The command-line host as a script would use it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>
#include <string>

#include "tests/support/H264Decoder.h"

namespace {

struct ToolRun {
  int exitCode;
  std::string output;
};

ToolRun RunTool(const std::string& arguments) {
  const std::string command = std::string(QUENLOR_ENCODE_TOOL) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, {}};
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) run.output += buffer;
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/quenlor-" + std::to_string(::getpid()) + "-" + name;
}

TEST(QuenlorEncodeToolTest, ShortRunWritesADecodableFileAndReports) {
  const std::string output = TempPath("short.h264");
  const ToolRun run =
      RunTool("--machine software-only --size 320x240 --frames 12 --fps 25 --keyint 0.2 --force-key 7 -o " + output);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("encoder: Microsoft H.264 Video Encoder MFT (software)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("IDR  frames: 4"), std::string::npos) << run.output;  // 0, 5, 7, 10
  EXPECT_NE(run.output.find("state: mode=sync"), std::string::npos);
  const auto pictures = QuenlorTest::DecodeH264(ReadFile(output));
  ASSERT_EQ(pictures.size(), 12u);
  EXPECT_EQ(pictures[0].width, 320);
  EXPECT_TRUE(pictures[7].keyFrame);
  std::remove(output.c_str());
}

TEST(QuenlorEncodeToolTest, RawInputFramesAreEncoded) {
  const std::string input = TempPath("input.bgra");
  const std::string output = TempPath("input.h264");
  {
    std::ofstream file(input, std::ios::binary);
    const std::string frame(64 * 48 * 4, '\x7F');
    for (int index = 0; index < 3; ++index) file << frame;
  }
  const ToolRun run = RunTool("--machine software-only --input " + input + " --size 64x48 -o " + output);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(QuenlorTest::DecodeH264(ReadFile(output)).size(), 3u);
  std::remove(input.c_str());
  std::remove(output.c_str());
}

TEST(QuenlorEncodeToolTest, BadArgumentsFailClearly) {
  const std::string partial = TempPath("partial.bgra");
  {
    std::ofstream file(partial, std::ios::binary);
    file << std::string(64 * 48 * 4 + 5, '\0');
  }
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"--size 321x240", "even width and height"},
      {"--size big", "bad --size"},
      {"--input /nonexistent/frames.bgra", "cannot read input"},
      {"--input " + partial + " --size 64x48", "not a whole number of 64x48 BGRA frames"},
      {"--fps zero", "bad value for --fps"},
      {"--frobnicate", "unknown option"},
      {"--machine laptop",
       "no machine called 'laptop' (known: default software-only hybrid-laptop two-gpus no-video-processor)"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.arguments + " -o " + TempPath("unused.h264"));
    EXPECT_NE(run.exitCode, 0) << c.arguments;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ": " << run.output;
  }
  std::remove(partial.c_str());
  std::remove(TempPath("unused.h264").c_str());
  EXPECT_EQ(RunTool("--help").exitCode, 0);
}

// The machine and the monitor choose the encoder: on the hybrid laptop the
// monitor's integrated GPU comes before the discrete one.
TEST(QuenlorEncodeToolTest, MachineAndMonitorChooseTheEncoder) {
  const std::string output = TempPath("laptop.h264");
  struct Case {
    std::string arguments;
    std::string encoderLine;
  };
  const Case cases[] = {
      {"--machine hybrid-laptop --monitor 0",
       "encoder: Quenlor Virtual Integrated H.264 Encoder MFT [Quenlor Virtual Integrated GPU] (hardware)"},
      {"--machine hybrid-laptop",
       "encoder: Quenlor Virtual Discrete H.264 Encoder MFT [Quenlor Virtual Laptop Discrete GPU] (hardware)"},
      {"--machine two-gpus --monitor 1",
       "encoder: Quenlor Virtual GPU B H.264 Encoder MFT [Quenlor Virtual GPU B] (hardware)"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.arguments + " --size 64x48 --frames 3 -o " + output);
    ASSERT_EQ(run.exitCode, 0) << c.arguments << ": " << run.output;
    EXPECT_NE(run.output.find(c.encoderLine + "\n"), std::string::npos) << c.arguments << ": " << run.output;
  }
  std::remove(output.c_str());
}

}  // namespace
