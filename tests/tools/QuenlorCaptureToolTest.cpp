// quenlor-capture as a person or a script uses it: one frame of a monitor as
// a PNG, decoded here with libpng and checked where the picture is known.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/XPainter.h"
#include "tests/support/XvfbServer.h"
#include "tests/tools/ToolRun.h"

namespace {

namespace fs = std::filesystem;

using QuenlorTest::FilesNamedLike;
using QuenlorTest::TempPath;
using QuenlorTest::ToolRun;

// `environment` goes in front of the command ("DISPLAY=:5 "); with
// `standardOutput` the tool's standard output goes to that file.
ToolRun RunCapture(const std::string& arguments, const std::string& environment = "env -u DISPLAY ",
                   const std::string& standardOutput = "") {
  return QuenlorTest::RunProgram(QUENLOR_CAPTURE_TOOL, arguments, environment, standardOutput);
}

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // 8-bit RGB, tightly packed
  std::uint32_t At(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
};

// Decodes a PNG with libpng's simplified reader, into 8-bit RGB whatever it holds.
bool ReadPng(const std::string& path, Picture& picture, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

TEST(QuenlorCaptureToolTest, WritesTheMonitorsFrameWithTheCursorAsAPng) {
  const std::string output = TempPath("default.png");
  const ToolRun run = RunCapture("--machine default --monitor 0 -o " + output);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "wrote " + output + ": 1920x1080 from monitor 0 (SDR desktop)\n");
  Picture picture;
  std::string error;
  ASSERT_TRUE(ReadPng(output, picture, error)) << error;
  ASSERT_EQ(picture.width, 1920u);
  ASSERT_EQ(picture.height, 1080u);
  // The synthetic desktop moves with the clock, its window with it; the
  // wallpaper above the window and the taskbar stay. Row 0 of the wallpaper
  // is blue 100, green 60, red 30; the taskbar 32, 36, 40.
  EXPECT_EQ(picture.At(5, 0), 0x1E3C64u);
  EXPECT_EQ(picture.At(1900, 1075), 0x202428u);
  // The machine's pointer (an arrow, hotspot at its tip) is at the monitor's
  // middle: the tip is the black border, the body white below it.
  EXPECT_EQ(picture.At(960, 540), 0x000000u);
  EXPECT_EQ(picture.At(961, 542), 0xFFFFFFu);
  EXPECT_EQ(picture.At(962, 544), 0xFFFFFFu);
  EXPECT_EQ(FilesNamedLike(output), std::vector<std::string>{fs::path(output).filename().string()})
      << "no temporary file left";
  fs::remove(output);
}

// Each channel within `tolerance` of 0xRRGGBB.
bool Near(std::uint32_t actual, std::uint32_t expected, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = static_cast<int>((actual >> shift) & 0xFF);
    const int e = static_cast<int>((expected >> shift) & 0xFF);
    if (a - e > tolerance || e - a > tolerance) return false;
  }
  return true;
}

// The generated desktop in scRGB on an HDR monitor, tone-mapped by the
// capture: SDR content comes back as it was, the 1000-nit highlight as white.
TEST(QuenlorCaptureToolTest, AnHdrDesktopIsToneMappedToSdr) {
  const std::string output = TempPath("hdr.png");
  const ToolRun run = RunCapture("--desktop hdr -o " + output);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The first line: under LeakSanitizer the shader driver's suppressed leak is reported after it.
  EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1),
            "wrote " + output + ": 1920x1080 from monitor 0 (HDR desktop, tone-mapped to SDR)\n");
  Picture picture;
  std::string error;
  ASSERT_TRUE(ReadPng(output, picture, error)) << error;
  ASSERT_EQ(picture.width, 1920u);
  EXPECT_EQ(picture.At(30, 30), 0xFFFFFFu) << "the highlight";
  EXPECT_TRUE(Near(picture.At(500, 0), 0x1E3C64u, 2)) << std::hex << picture.At(500, 0);
  EXPECT_TRUE(Near(picture.At(1900, 1075), 0x202428u, 2)) << std::hex << picture.At(1900, 1075);
  EXPECT_EQ(picture.At(960, 540), 0x000000u) << "the cursor, drawn after the tone mapping";
  EXPECT_EQ(picture.At(961, 542), 0xFFFFFFu);
  fs::remove(output);
}

// Without --machine the monitor shows the X screen only when DISPLAY opens.
TEST(QuenlorCaptureToolTest, ADisplayThatDoesNotOpenLeavesTheGeneratedDesktop) {
  const std::string output = TempPath("no-display.png");
  const ToolRun run = RunCapture("-o " + output, "env DISPLAY=:987654 ");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "wrote " + output + ": 1920x1080 from monitor 0 (SDR desktop)\n");
  Picture picture;
  std::string error;
  ASSERT_TRUE(ReadPng(output, picture, error)) << error;
  EXPECT_EQ(picture.At(5, 0), 0x1E3C64u);
  fs::remove(output);
}

TEST(QuenlorCaptureToolTest, CapturesTheChosenMonitorOfTheMachine) {
  const std::string output = TempPath("second.png");
  const ToolRun run = RunCapture("--machine two-gpus --monitor 1 --desktop synthetic -o " + output);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "wrote " + output + ": 1920x1080 from monitor 1 (SDR desktop)\n");
  Picture picture;
  std::string error;
  ASSERT_TRUE(ReadPng(output, picture, error)) << error;
  EXPECT_EQ(picture.width, 1920u);
  EXPECT_EQ(picture.At(5, 0), 0x1E3C64u);
  fs::remove(output);
}

// The command lines that cannot run end with 2, a failed run with 1; neither
// leaves a file behind, and an existing file stays as it was.
struct RefusedRun {
  const char* name;
  std::string arguments;  // FILE stands for the output
  int exitCode;
  std::string message;
};

void PrintTo(const RefusedRun& run, std::ostream* out) { *out << run.name; }

class QuenlorCaptureRefusedTest : public testing::TestWithParam<RefusedRun> {};

TEST_P(QuenlorCaptureRefusedTest, EndsWithItsCodeAndLeavesTheOutputAlone) {
  const std::string output = TempPath(std::string(GetParam().name) + ".png");
  {
    std::ofstream existing(output);
    existing << "kept";
  }
  std::string arguments = GetParam().arguments;
  const std::size_t file = arguments.find("FILE");
  if (file != std::string::npos) arguments.replace(file, 4, output);
  const ToolRun run = RunCapture(arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
  EXPECT_EQ(run.output, "quenlor-capture: " + GetParam().message + "\n");
  std::ifstream kept(output);
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "kept");
  EXPECT_EQ(FilesNamedLike(output).size(), 1u) << "no temporary file left";
  fs::remove(output);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, QuenlorCaptureRefusedTest,
    testing::Values(
        RefusedRun{"NoOutput", "--machine default", 2, "-o FILE.png is required (see --help)"},
        RefusedRun{"NoSuchMonitor", "--monitor 3 -o FILE", 2, "no monitor 3 (this machine has 1)"},
        RefusedRun{"BadMonitor", "--monitor -1 -o FILE", 2, "--monitor takes a whole number from 0, not '-1'"},
        RefusedRun{"UnknownDesktop", "--desktop sdr -o FILE", 2, "--desktop takes synthetic, hdr or x11, not 'sdr'"},
        RefusedRun{"NoXDisplay", "--desktop x11 -o FILE", 2, "--desktop x11: cannot open the X display \"\""},
        RefusedRun{"UnknownOption", "--size 10x10 -o FILE", 2, "unknown option '--size' (see --help)"},
        RefusedRun{"UnknownOptionWithAValue", "--size=10x10 -o FILE", 2, "unknown option '--size=10x10' (see --help)"},
        RefusedRun{"OutputIsADirectory", "-o /", 1, "cannot write '/': it is a directory"},
        // The PNG is not put in place when it cannot be written; the old file stays.
        RefusedRun{"FullDevice", "-o /dev/full", 1, "writing '/dev/full' failed: No space left on device"}),
    [](const testing::TestParamInfo<RefusedRun>& info) { return std::string(info.param.name); });

TEST(QuenlorCaptureToolTest, AFolderThatDoesNotExistIsAFailedRun) {
  const std::string output = TempPath("missing-folder") + "/frame.png";
  const ToolRun run = RunCapture("-o " + output);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  // The output as the user named it: never the temporary file's name.
  EXPECT_EQ(run.output, "quenlor-capture: cannot write '" + output + "': No such file or directory\n");
  EXPECT_FALSE(fs::exists(fs::path(output).parent_path()));
}

// What is not a regular file is written through, never replaced by one: as
// root, renaming the picture over /dev/null or over a link destroyed them.
// A link to a file (or to none yet) keeps being a link to the new picture.
TEST(QuenlorCaptureToolTest, DevicesAndLinksAreWrittenThroughNotReplaced) {
  const ToolRun null = RunCapture("-o /dev/null");
  EXPECT_EQ(null.exitCode, 0) << null.output;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  const std::string file = TempPath("linked.png");
  const std::string link = TempPath("link.png");
  for (const bool fileExists : {true, false}) {
    if (fileExists) std::ofstream(file) << "an older picture";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const ToolRun run = RunCapture("-o " + link);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "wrote " + link + ": 1920x1080 from monitor 0 (SDR desktop)\n");
    EXPECT_TRUE(fs::is_symlink(link));
    Picture picture;
    std::string error;
    EXPECT_TRUE(ReadPng(file, picture, error)) << error;
    EXPECT_EQ(FilesNamedLike(file), std::vector<std::string>{fs::path(file).filename().string()});
    fs::remove(link);
    fs::remove(file);
  }
}

// -o -: the picture on standard output, the tool's line on standard error.
TEST(QuenlorCaptureToolTest, StandardOutputCarriesThePicture) {
  const std::string picturePath = TempPath("stdout.png");
  const ToolRun run = RunCapture("-o -", "env -u DISPLAY ", picturePath);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "wrote standard output: 1920x1080 from monitor 0 (SDR desktop)\n");
  Picture picture;
  std::string error;
  ASSERT_TRUE(ReadPng(picturePath, picture, error)) << error;
  EXPECT_EQ(picture.At(5, 0), 0x1E3C64u);
  fs::remove(picturePath);
}

TEST(QuenlorCaptureToolTest, HelpNamesEveryOptionAndTheDesktops) {
  const ToolRun run = RunCapture("--help");
  EXPECT_EQ(run.exitCode, 0);
  for (const char* text : {"--machine NAME", "--desktop SOURCE", "--monitor INDEX", "-o FILE.png", "--version",
                           "synthetic", "hdr", "x11"}) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << " in\n" << run.output;
  }
}

// A real X screen: by --desktop x11, and by default when DISPLAY names one.
class QuenlorCaptureX11Test : public testing::Test {
 protected:
  void SetUp() override {
    if (!QuenlorTest::XvfbServer::Installed()) {
      GTEST_SKIP() << "Xvfb is not installed (the xvfb package; ./build.sh deps installs it)";
    }
    std::string whyNot;
    ASSERT_TRUE(server_.Start(320, 200, whyNot)) << whyNot;
    ASSERT_TRUE(painter_.Open(server_.DisplayName()));
    painter_.Fill(0x336699, 0, 0, 320, 200);
    painter_.Fill(0xff8000, 10, 20, 30, 40);
    // The pointer well away from the rectangles.
    painter_.MovePointer(300, 190);
  }

  void ExpectTheScreen(const std::string& arguments) {
    const std::string output = TempPath("x11.png");
    const ToolRun run = RunCapture(arguments + " -o " + output, "env DISPLAY=" + server_.DisplayName() + " ");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Picture picture;
    std::string error;
    ASSERT_TRUE(ReadPng(output, picture, error)) << error;
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 200u);
    EXPECT_EQ(picture.At(0, 0), 0x336699u);
    EXPECT_EQ(picture.At(10, 20), 0xFF8000u);
    EXPECT_EQ(picture.At(39, 59), 0xFF8000u);
    EXPECT_EQ(picture.At(40, 60), 0x336699u);
    fs::remove(output);
  }

  QuenlorTest::XvfbServer server_;  // stopped last, after the painter's connection closed
  QuenlorTest::XPainter painter_;
};

TEST_F(QuenlorCaptureX11Test, DesktopX11ShowsTheScreenDisplayNames) { ExpectTheScreen("--desktop x11"); }

TEST_F(QuenlorCaptureX11Test, WithoutAMachineTheDisplayIsTheDesktop) { ExpectTheScreen(""); }

}  // namespace
