// quenlor-capture: grabs one frame of a monitor through the library's Desktop
// Duplication backend (the cursor painted in, an HDR desktop tone-mapped to
// SDR) and writes it as a PNG, to show what capture sees.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/common/MachineChoice.h"
#include "tools/quenlor-capture/FrameGrab.h"
#include "tools/quenlor-capture/PngFile.h"
#include "tools/quenlor-capture/ToolError.h"

namespace {

using namespace QuenlorCapture;

struct Options {
  bool help = false;
  std::int32_t monitor = 0;
  std::string output;
};

const char kUsage[] =
    "usage: quenlor-capture [--machine NAME] [--desktop SOURCE] [--monitor INDEX] -o FILE.png\n"
    "  --machine NAME      the emulated machine to run on (off Windows; quenlor-machine lists them)\n"
    "  --desktop SOURCE    %s\n"
    "  --monitor INDEX     the monitor to capture, counted from 0 (default 0)\n"
    "  -o FILE.png         the picture to write; written under a temporary name and renamed when complete\n"
    "  --help              this text\n";

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int index = 1; index < argc; ++index) {
    const std::string name = argv[index];
    if (name == "--help" || name == "-h") {
      options.help = true;
      return options;
    }
    if (name != "--machine" && name != "--desktop" && name != "--monitor" && name != "-o") {
      UsageError("unknown option '" + name + "' (see --help)");
    }
    if (index + 1 >= argc) UsageError(name + " needs a value");
    const std::string value = argv[++index];
    std::string error;
    if (name == "--machine") {
      if (!QuenlorTools::ChooseMachine(value, error)) UsageError(error);
    } else if (name == "--desktop") {
      if (!QuenlorTools::ChooseDesktop(value, error)) UsageError(error);
    } else if (name == "--monitor") {
      const char* end = value.data() + value.size();
      const auto [stop, failure] = std::from_chars(value.data(), end, options.monitor);
      if (value.empty() || failure != std::errc() || stop != end || options.monitor < 0) {
        UsageError("--monitor takes a whole number from 0, not '" + value + "'");
      }
    } else {
      if (value.empty()) UsageError("-o needs a file name");
      options.output = value;
    }
  }
  if (options.output.empty()) UsageError("-o FILE.png is required (see --help)");
  std::error_code ignored;
  if (std::filesystem::is_directory(options.output, ignored)) {
    UsageError(options.output + " is a directory, not a file to write");
  }
  return options;
}

int Run(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (options.help) {
    std::printf(kUsage, QuenlorTools::kDesktopOptionHelp);
    return 0;
  }
  const GrabbedFrame frame = GrabFrame(options.monitor);
  std::string error;
  if (!WritePng(options.output, frame.bgra.data(), frame.width, frame.height, std::size_t{frame.width} * 4, error)) {
    RunError(error);
  }
  std::printf("wrote %s: %ux%u from monitor %d (%s)\n", options.output.c_str(), frame.width, frame.height,
              options.monitor, frame.hdr ? "HDR desktop, tone-mapped to SDR" : "SDR desktop");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const ToolError& error) {
    std::fprintf(stderr, "quenlor-capture: %s\n", error.what());
    return error.ExitCode();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quenlor-capture: %s\n", error.what());
    return kFailureExit;
  }
}
