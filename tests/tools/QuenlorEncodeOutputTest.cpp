// Where quenlor-encode's stream goes and what its summary says was written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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

constexpr const char* kSoftware = "--machine software-only --size 64x48 ";

// The stream on standard output, everything the tool says on standard error.
TEST(QuenlorEncodeOutputTest, StandardOutputCarriesTheStreamAndNothingElse) {
  const std::string stream = TempPath("stdout.h264");
  const ToolRun run = RunTool(std::string(kSoftware) + "--frames 3 -o -", "", stream);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.rfind("wrote standard output\nencoder: ", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("\nframes: 3, bytes: " + std::to_string(fs::file_size(stream)) + ", "), std::string::npos)
      << run.output;
  const auto bytes = ReadFile(stream);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("\0\0\0\1", 4)) << "starts with a start code";
  EXPECT_EQ(QuenlorTest::DecodeH264(bytes).size(), 3u);
  std::remove(stream.c_str());
}

// A link is followed: the file it names gets the stream, keeps its
// permissions, and the link stays a link; a link to no file yet creates it.
TEST(QuenlorEncodeOutputTest, ALinkStaysALinkAndItsFileIsReplaced) {
  const std::string file = TempPath("linked.h264");
  const std::string link = TempPath("link.h264");
  for (const bool fileExists : {true, false}) {
    if (fileExists) {
      QuenlorTest::WriteFile(file, "an earlier recording");
      ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const ToolRun run = RunTool(std::string(kSoftware) + "--frames 2 -o " + link);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
    EXPECT_EQ(QuenlorTest::DecodeH264(ReadFile(file)).size(), 2u);
    if (fileExists) {
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(FilesNamedLike(file), std::vector<std::string>{fs::path(file).filename().string()});
    std::remove(link.c_str());
    std::remove(file.c_str());
  }
}

// The summary counts the frames the file holds. The hardware encoders work
// one picture behind the host; a picture the encoder still held when the run
// ended is said apart from the ones written, never counted as written.
// Machines whose encoders do and do not hold a picture.
struct CountCase {
  const char* name;
  std::string arguments;
  long long bitmaps;
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class QuenlorEncodeCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(QuenlorEncodeCountTest, TheSummaryCountsWhatTheFileHolds) {
  const CountCase& c = GetParam();
  const std::string output = TempPath(std::string("count-") + c.name + ".h264");
  const ToolRun run = RunTool(c.arguments + " -o " + output, "env -u DISPLAY ");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const long long written = static_cast<long long>(QuenlorTest::DecodeH264(ReadFile(output)).size());
  ASSERT_GE(written, 1) << "a run that says it wrote wrote frames";
  const std::string held = written < c.bitmaps ? " (" + std::to_string(c.bitmaps - written) + " of " +
                                                     std::to_string(c.bitmaps) + " bitmaps not written)"
                                               : "";
  EXPECT_NE(run.output.find("\nframes: " + std::to_string(written) + held +
                            ", bytes: " + std::to_string(fs::file_size(output)) + ", bit rate: "),
            std::string::npos)
      << run.output;
  std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, QuenlorEncodeCountTest,
    testing::Values(CountCase{"SoftwareEncoder", "--machine software-only --size 64x48 --frames 5", 5},
                    CountCase{"HardwareEncoder", "--machine default --size 64x48 --frames 5", 5},
                    // A single frame on an encoder one picture behind gave an empty file and "wrote".
                    CountCase{"OneFrameOnTheHardwareEncoder", "--machine default --size 64x48 --frames 1", 1}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// A speed is printed only where the run went as fast as it could: a paced
// run's speed is the frame rate it was asked for.
struct SpeedCase {
  const char* name;
  std::string arguments;
  bool speedShown;
};

void PrintTo(const SpeedCase& c, std::ostream* out) { *out << c.name; }

class QuenlorEncodeSpeedTest : public testing::TestWithParam<SpeedCase> {};

TEST_P(QuenlorEncodeSpeedTest, OnlyAnUnpacedRunReportsItsSpeed) {
  const SpeedCase& c = GetParam();
  const std::string output = TempPath(std::string("speed-") + c.name + ".h264");
  const ToolRun run = RunTool(c.arguments + " -o " + output, "env -u DISPLAY ");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find(", encode speed: ") != std::string::npos, c.speedShown) << run.output;
  std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, QuenlorEncodeSpeedTest,
    testing::Values(SpeedCase{"Bitmaps", "--machine software-only --size 64x48 --frames 3", true},
                    SpeedCase{"RealtimeBitmaps", "--machine software-only --size 64x48 --frames 3 --fps 240 --realtime",
                              false},
                    SpeedCase{"Capture", "--capture --size 64x48 --frames 3 --fps 240", false}),
    [](const testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

}  // namespace
