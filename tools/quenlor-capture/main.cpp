// quenlor-capture: grabs one frame of a monitor through the library's Desktop
// Duplication backend (the cursor painted in, an HDR desktop tone-mapped to
// SDR) and writes it as a PNG, to show what capture sees.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "tools/common/CommandLine.h"
#include "tools/common/Interruption.h"
#include "tools/common/MachineChoice.h"
#include "tools/common/OutputFile.h"
#include "tools/common/ToolError.h"
#include "tools/quenlor-capture/FrameGrab.h"
#include "tools/quenlor-capture/PngFile.h"

namespace {

using namespace QuenlorCapture;
using QuenlorTools::ToolError;
using QuenlorTools::UsageError;

struct Options {
  bool help = false;
  bool version = false;
  std::int32_t monitor = 0;
  std::string output;
};

const char kUsage[] =
    "usage: quenlor-capture [--machine NAME] [--desktop SOURCE] [--monitor INDEX] -o FILE.png\n"
    "  --machine NAME      the emulated machine to run on (off Windows; quenlor-machine lists them)\n"
    "  --desktop SOURCE    %s\n"
    "  --monitor INDEX     the monitor to capture, counted from 0 (default 0)\n"
    "  -o FILE.png         the picture to write, - for standard output; written under a temporary name and"
    " renamed when complete\n"
    "  --version           the version, and nothing else\n"
    "  --help              this text\n";

Options ParseOptions(int argc, char** argv) {
  static const std::vector<QuenlorTools::OptionSpelling> kSpellings = {
      {"--machine", "NAME"},  {"--desktop", "SOURCE"}, {"--monitor", "INDEX"}, {"-o", "FILE.png"},
      {"--version", nullptr}, {"--help", nullptr},     {"-h", nullptr}};
  Options options;
  for (const QuenlorTools::CommandLineItem& item : QuenlorTools::SplitCommandLine(argc, argv, kSpellings, false)) {
    const std::string& name = item.name;
    const std::string& value = item.value;
    std::string error;
    if (name == "--help" || name == "-h") {
      options.help = true;
      return options;
    }
    if (name == "--version") {
      options.version = true;
      return options;
    }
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
  return options;
}

int Run(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (options.help) {
    std::printf(kUsage, QuenlorTools::kDesktopOptionHelp);
    return 0;
  }
  if (options.version) {
    QuenlorTools::PrintVersion("quenlor-capture");
    return 0;
  }
  QuenlorTools::OutputFile output(options.output);
  QuenlorTools::CatchInterruptions();
  const GrabbedFrame frame = GrabFrame(options.monitor);
  // Stopped before the picture is in place: the temporary file goes with `output`.
  if (QuenlorTools::InterruptionRequested()) return -1;
  WritePng(output, frame.bgra.data(), frame.width, frame.height, std::size_t{frame.width} * 4);
  // The picture owns standard output when it goes there.
  std::fprintf(output.IsStandardOutput() ? stderr : stdout, "wrote %s: %ux%u from monitor %d (%s)\n",
               output.IsStandardOutput() ? "standard output" : options.output.c_str(), frame.width, frame.height,
               options.monitor, frame.hdr ? "HDR desktop, tone-mapped to SDR" : "SDR desktop");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int exitCode = Run(argc, argv);
    if (exitCode < 0) QuenlorTools::EndAsInterrupted();
    return exitCode;
  } catch (const ToolError& error) {
    std::fprintf(stderr, "quenlor-capture: %s\n", error.what());
    return error.ExitCode();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quenlor-capture: %s\n", error.what());
    return QuenlorTools::kFailureExit;
  }
}
