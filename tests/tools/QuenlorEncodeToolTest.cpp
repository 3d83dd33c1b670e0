// The command-line host as a script would use it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "tests/support/H264Decoder.h"
#include "tests/tools/ToolRun.h"

namespace {

namespace fs = std::filesystem;

using QuenlorTest::FilesNamedLike;
using QuenlorTest::ReadFile;
using QuenlorTest::RunTool;
using QuenlorTest::TempPath;
using QuenlorTest::ToolRun;
using QuenlorTest::WriteFile;

// `count` frames of 64x48 BGRA, each its own shade.
std::string RawFrames(int count) {
  std::string frames;
  for (int index = 0; index < count; ++index) {
    frames += std::string(64 * 48 * 4, static_cast<char>(0x20 + 0x30 * index));
  }
  return frames;
}

constexpr const char* kSoftware = "--machine software-only ";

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
  EXPECT_EQ(FilesNamedLike(output), std::vector<std::string>{fs::path(output).filename().string()});
  std::remove(output.c_str());
}

// Into a pipe (as here, and in a log) the progress is one line per update,
// never a carriage return that runs the updates together.
TEST(QuenlorEncodeToolTest, ProgressIntoAPipeIsWholeLines) {
  const std::string output = TempPath("progress.h264");
  const ToolRun run = RunTool(std::string(kSoftware) + "--size 64x48 --frames 60 --fps 30 -o " + output);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
  const std::string lines = "\n" + run.output;
  EXPECT_NE(lines.find("\nframe 30/60, "), std::string::npos) << run.output;
  EXPECT_NE(lines.find("\nframe 60/60, "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("\n\n"), std::string::npos) << "no empty line after the progress:\n" << run.output;
  std::remove(output.c_str());
}

// Frames from a file, a pipe into standard input, a named pipe: all read to
// their end, or up to --frames.
struct FrameInput {
  const char* name;
  std::string before;     // shell text before the tool
  std::string arguments;  // after it; INPUT names the file of five frames
  std::size_t frames;
};

void PrintTo(const FrameInput& c, std::ostream* out) { *out << c.name; }

class QuenlorEncodeToolInputTest : public testing::TestWithParam<FrameInput> {};

std::string Substitute(std::string text, const std::string& name, const std::string& value) {
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

TEST_P(QuenlorEncodeToolInputTest, EveryFrameIsEncodedInOrder) {
  const FrameInput& c = GetParam();
  const std::string input = TempPath(std::string(c.name) + ".bgra");
  const std::string fifo = TempPath(std::string(c.name) + ".fifo");
  const std::string output = TempPath(std::string(c.name) + ".h264");
  WriteFile(input, RawFrames(5));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto substitute = [&](const std::string& text) { return Substitute(Substitute(text, "INPUT", input), "FIFO", fifo); };
  const ToolRun run = RunTool(kSoftware + substitute(c.arguments) + " --size 64x48 -o " + output, substitute(c.before));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("frames: " + std::to_string(c.frames) + ","), std::string::npos) << run.output;
  const auto pictures = QuenlorTest::DecodeH264(ReadFile(output));
  ASSERT_EQ(pictures.size(), c.frames);
  // Each frame is the shade it was given (BGRA 0x20 + 0x30 n in every channel: a grey).
  for (std::size_t index = 1; index < pictures.size(); ++index) {
    EXPECT_GT(pictures[index].planes[0][100], pictures[index - 1].planes[0][100]) << index;
  }
  std::remove(input.c_str());
  std::remove(fifo.c_str());
  std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Inputs, QuenlorEncodeToolInputTest,
                         testing::Values(FrameInput{"File", "", "--input INPUT", 5},
                                         FrameInput{"FileUpToFrames", "", "--input INPUT --frames 3", 3},
                                         // How users feed it: ffmpeg ... -f rawvideo - | quenlor-encode --input - ...
                                         FrameInput{"StandardInputPipe", "cat INPUT | ", "--input -", 5},
                                         FrameInput{"StandardInputUpToFrames", "cat INPUT | ", "--input - --frames 2",
                                                    2},
                                         FrameInput{"NamedPipe", "cat INPUT > FIFO & ", "--input FIFO", 5}),
                         [](const testing::TestParamInfo<FrameInput>& info) { return std::string(info.param.name); });

// Each refused run: its exit code (2 for a wrong command line, the
// encoder's documented limits included; 1 for a run that failed, such as an
// input that cannot be read) and the whole message line, which names the
// option and what it takes.
struct BadCommandLine {
  const char* name;
  std::string arguments;
  int exitCode;
  std::string message;
};

void PrintTo(const BadCommandLine& c, std::ostream* out) { *out << c.name; }

class QuenlorEncodeToolRefusalTest : public testing::TestWithParam<BadCommandLine> {};

TEST_P(QuenlorEncodeToolRefusalTest, FailsWithAMessageAndWritesNothing) {
  const BadCommandLine& c = GetParam();
  const std::string output = TempPath(std::string(c.name) + ".h264");
  const std::string partial = TempPath("partial.bgra");
  WriteFile(partial, std::string(64 * 48 * 4 + 5, '\0'));
  const ToolRun run = RunTool("-o " + output + " " + kSoftware + Substitute(c.arguments, "PARTIAL", partial));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  EXPECT_NE(run.output.find("quenlor-encode: " + Substitute(c.message, "PARTIAL", partial) + "\n"), std::string::npos)
      << run.output;
  EXPECT_TRUE(FilesNamedLike(output).empty()) << "a refused run created its output";
  std::remove(partial.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, QuenlorEncodeToolRefusalTest,
    testing::Values(
        // Numbers out of their type's range were undefined behaviour; negative ones were ignored.
        BadCommandLine{"SecondsBeyondAnyFrameCount", "--seconds 1e30", 2,
                       "--seconds 1e+30 at 30 frames per second gives more than 2147483647 frames; at this rate it "
                       "takes a number from 0.01666666667 to 71582788.25"},
        BadCommandLine{"SecondsGivingNoFrame", "--seconds 0.001", 2,
                       "--seconds 0.001 at 30 frames per second gives no frame; at this rate it takes a number from "
                       "0.01666666667 to 71582788.25"},
        BadCommandLine{"NegativeSeconds", "--seconds -3", 2,
                       "--seconds takes a number greater than 0 and at most 1.797693135e+308, not '-3'"},
        BadCommandLine{"BitrateBeyondInt32", "--bitrate 1e10", 2,
                       "--bitrate takes a whole number from 0 to 2147483647, not '1e10'"},
        BadCommandLine{"FractionalBitrate", "--bitrate 1.9", 2,
                       "--bitrate takes a whole number from 0 to 2147483647, not '1.9'"},
        BadCommandLine{"NegativeFrames", "--frames -5", 2,
                       "--frames takes a whole number from 1 to 2147483647, not '-5'"},
        BadCommandLine{"NegativeMonitor", "--monitor -7", 2,
                       "--monitor takes a whole number from 0 to 2147483647, not '-7'"},
        BadCommandLine{"NanFps", "--fps nan", 2,
                       "--fps takes a number greater than 0 and at most 3.402823466e+38, not 'nan'"},
        BadCommandLine{"WordFps", "--fps zero", 2,
                       "--fps takes a number greater than 0 and at most 3.402823466e+38, not 'zero'"},
        // Positive, but zero once it is a float.
        BadCommandLine{"FpsBelowAnyFloat", "--fps 1e-300", 2,
                       "--fps takes a number greater than 0 and at most 3.402823466e+38, not '1e-300'"},
        BadCommandLine{"NegativeKeyint", "--keyint -1", 2,
                       "--keyint takes a number from 0 to 3.402823466e+38, not '-1'"},
        BadCommandLine{"SizeWithoutSeparator", "--size big", 2, "--size takes WIDTHxHEIGHT, not 'big'"},
        BadCommandLine{"EmptyForceKeyItem", "--force-key 1,,2", 2,
                       "--force-key takes frame numbers from 0 to 2147483646, not ''"},
        // What the encoder refuses, explained in terms of the options.
        BadCommandLine{"OddSize", "--size 321x240", 2,
                       "--size 321x240: the encoder needs even width and height of at least 2"},
        BadCommandLine{"PixelLimit", "--size 8000x6000", 2,
                       "--size 8000x6000 is 48000000 pixels; the encoder takes at most 44739242"},
        BadCommandLine{"FrameRateLimit", "--fps 5000000", 2,
                       "--fps 5000000: the encoder takes at most 4294967.295 frames per second"},
        BadCommandLine{"KeyFrameIntervalLimit", "--fps 1000 --keyint 5000000", 2,
                       "--keyint 5000000 at 1000 frames per second is 5000000000 frames between key frames; the "
                       "encoder takes at most 4294967295 (--keyint 4294967.295 at this rate)"},
        // Inputs that hold no frames: the run fails as a failed read does.
        BadCommandLine{"DirectoryInput", "--input /tmp --size 64x48", 1,
                       "--input '/tmp' is a directory; it takes a file or a pipe of raw 64x48 BGRA frames, or - for "
                       "standard input"},
        BadCommandLine{"DeviceInput", "--input /dev/zero --size 64x48", 1,
                       "--input '/dev/zero' is a device, not a file or a pipe of raw 64x48 BGRA frames"},
        BadCommandLine{"MissingInput", "--input /nonexistent/frames.bgra", 1,
                       "cannot read input '/nonexistent/frames.bgra': no such file"},
        BadCommandLine{"PartialFrameFile", "--input PARTIAL --size 64x48", 1,
                       "input 'PARTIAL' holds 12293 bytes, not a whole number of 64x48 BGRA frames"},
        BadCommandLine{"UnknownOption", "--frobnicate", 2, "unknown option '--frobnicate' (see --help)"},
        BadCommandLine{"MissingValue", "--fps", 2, "--fps needs a value (F)"},
        BadCommandLine{"EmptyAttachedValue", "--fps=", 2,
                       "--fps takes a number greater than 0 and at most 3.402823466e+38, not ''"},
        BadCommandLine{"FlagGivenAValue", "--realtime=yes", 2, "--realtime takes no value, not 'yes'"},
        BadCommandLine{"UnknownLongOptionWithAValue", "--speed=3", 2, "unknown option '--speed=3' (see --help)"},
        BadCommandLine{"UnknownShortOption", "-x", 2, "unknown option '-x' (see --help)"},
        BadCommandLine{"StrayOperand", "frames.bgra", 2, "unexpected argument 'frames.bgra' (see --help)"},
        // Two ways of saying how long the run is: the second used to win silently.
        BadCommandLine{"SecondsAndFrames", "--seconds 1 --frames 5", 2,
                       "--seconds and --frames both say how long the run is (give one of them)"},
        BadCommandLine{"OutputIsADirectory", "-o /tmp", 1, "cannot write '/tmp': it is a directory"},
        BadCommandLine{"EmptyOutputName", "-o ''", 2, "-o needs a file name, or - for standard output"},
        BadCommandLine{"UnknownMachine", "--machine laptop", 2,
                       "no machine called 'laptop' (known: default software-only hybrid-laptop two-gpus "
                       "no-video-processor failing-gpu slow-4k hdr-monitor)"}),
    [](const testing::TestParamInfo<BadCommandLine>& info) { return std::string(info.param.name); });

TEST(QuenlorEncodeToolTest, HelpListsEveryOption) {
  const ToolRun run = RunTool("--help");
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option :
       {"--input FILE", "--size WxH", "--fps F", "--bitrate BPS", "--keyint SECONDS", "--frames N", "--seconds S",
        "--force-key N[,N]", "--machine NAME", "--monitor INDEX", "--realtime", "-o FILE", "--version", "--help"}) {
    EXPECT_NE(run.output.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
}

// The input under another name, a symbolic link or a hard link is still the
// input: writing the output would have destroyed it.
TEST(QuenlorEncodeToolTest, TheInputIsNeverTheOutput) {
  const std::string input = TempPath("own.bgra");
  const std::string symbolic = TempPath("own-symbolic.bgra");
  const std::string hard = TempPath("own-hard.bgra");
  const std::string frames = RawFrames(2);
  WriteFile(input, frames);
  ASSERT_EQ(::symlink(input.c_str(), symbolic.c_str()), 0);
  ASSERT_EQ(::link(input.c_str(), hard.c_str()), 0);
  const std::string dotted = fs::path(input).parent_path().string() + "/./" + fs::path(input).filename().string();
  for (const std::string& output : {input, dotted, symbolic, hard}) {
    const ToolRun run = RunTool(kSoftware + std::string("--input ") + input + " --size 64x48 -o " + output);
    EXPECT_EQ(run.exitCode, 2) << output << ": " << run.output;
    const std::string refusal = "-o '" + output + "' is the input file; the output needs a file of its own";
    EXPECT_NE(run.output.find("quenlor-encode: " + refusal + "\n"), std::string::npos) << run.output;
    const std::vector<std::uint8_t> kept = ReadFile(input);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), frames) << "the input changed";
  }
  for (const std::string& path : {symbolic, hard, input}) std::remove(path.c_str());
}

TEST(QuenlorEncodeToolTest, AFailedRunLeavesAnExistingOutputAsItWas) {
  const std::string input = TempPath("two-kept.bgra");
  const std::string output = TempPath("kept.h264");
  WriteFile(input, RawFrames(2));
  WriteFile(output, "an earlier recording");
  // Settings beyond the encoder's limits: refused before anything runs.
  ToolRun run = RunTool(kSoftware + std::string("--size 8000x6000 -o ") + output);
  EXPECT_EQ(run.exitCode, 2) << run.output;
  // The input ends inside its third frame, after two were encoded and written.
  run = RunTool(kSoftware + std::string("--input - --size 64x48 -o ") + output, "(cat " + input + "; printf 'abc') | ");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("ended inside frame 2"), std::string::npos) << run.output;
  const std::vector<std::uint8_t> kept = ReadFile(output);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier recording");
  EXPECT_EQ(FilesNamedLike(output), std::vector<std::string>{fs::path(output).filename().string()});
  std::remove(input.c_str());
  std::remove(output.c_str());
}

TEST(QuenlorEncodeToolTest, AFailedRunRemovesTheOutputItCreated) {
  const std::string input = TempPath("two.bgra");
  const std::string output = TempPath("removed.h264");
  WriteFile(input, RawFrames(2));
  const ToolRun run =
      RunTool(kSoftware + std::string("--input - --size 64x48 -o ") + output, "(cat " + input + "; printf 'abc') | ");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("quenlor-encode: standard input ended inside frame 2 (3 of 12288 bytes)\n"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(FilesNamedLike(output).empty());
  EXPECT_EQ(RunTool(kSoftware + std::string("--input - --size 64x48 -o ") + output, "printf '' | ").output,
            "quenlor-encode: standard input ended before its first frame\n");
  EXPECT_TRUE(FilesNamedLike(output).empty());
  std::remove(input.c_str());
}

// A full disk: every write and the close are checked, so the run fails
// instead of reporting what it never wrote, and leaves no file. Two outputs
// that fill up: a file of this test's own, capped by the shell's file size
// limit, and the kernel's /dev/full. The second is the whole machine's: this
// test failed in full-suite runs while another program had renamed a
// regular file over /dev/full (the old quenlor-capture did that to devices),
// so the device is checked first and the file case does not depend on it.
struct FullOutput {
  const char* name;
  std::string before;  // shell text before the tool
  std::string output;  // empty: a file of the test's own
  std::string reason;
};

void PrintTo(const FullOutput& c, std::ostream* out) { *out << c.name; }

class QuenlorEncodeFullOutputTest : public testing::TestWithParam<FullOutput> {};

bool IsTheKernelsFullDevice(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 &&
         minor(status.st_rdev) == 7;
}

TEST_P(QuenlorEncodeFullOutputTest, AnOutputThatCannotBeWrittenFailsTheRun) {
  const FullOutput& c = GetParam();
  const std::string output = c.output.empty() ? TempPath(std::string("full-") + c.name + ".h264") : c.output;
  if (!c.output.empty() && !IsTheKernelsFullDevice(output.c_str())) {
    GTEST_SKIP() << output << " is not the kernel's full device (character device 1:7) on this machine";
  }
  for (const char* frames : {"3", "150"}) {  // within the first buffer, and beyond it
    const ToolRun run = RunTool(kSoftware + std::string("--size 64x48 --frames ") + frames + " -o " + output, c.before);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("quenlor-encode: writing '" + output + "' failed: " + c.reason + "\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("wrote"), std::string::npos) << run.output;
    if (c.output.empty()) {
      EXPECT_TRUE(FilesNamedLike(output).empty()) << "a failed run left a file";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, QuenlorEncodeFullOutputTest,
                         testing::Values(
                             // SIGXFSZ ignored (as an exec keeps it), so the write past the limit fails with EFBIG.
                             FullOutput{"FileAtTheSizeLimit", "trap '' XFSZ; ulimit -f 2; ", "", "File too large"},
                             FullOutput{"FullDevice", "", "/dev/full", "No space left on device"}),
                         [](const testing::TestParamInfo<FullOutput>& info) { return std::string(info.param.name); });

// A device that takes everything is written directly, not replaced.
TEST(QuenlorEncodeToolTest, ADeviceIsWrittenThroughNotReplaced) {
  const ToolRun null = RunTool(kSoftware + std::string("--size 64x48 --frames 3 -o /dev/null"));
  EXPECT_EQ(null.exitCode, 0) << null.output;
  EXPECT_NE(null.output.find("wrote /dev/null\n"), std::string::npos) << null.output;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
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
