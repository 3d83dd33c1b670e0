// quenlor-encode: encodes host bitmaps (a generated desktop-like picture, or
// raw BGRA frames from a file or a pipe), or with --capture the monitor the
// library captures itself, to an Annex B .h264 file through the public
// Quenlor::Encoder, and reports what the encoder did.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "facade/Encoder.h"
#include "tools/quenlor-encode/BitmapRun.h"
#include "tools/quenlor-encode/CaptureRun.h"
#include "tools/quenlor-encode/Monitors.h"
#include "tools/quenlor-encode/Options.h"
#include "tools/quenlor-encode/OutputFile.h"
#include "tools/quenlor-encode/Report.h"
#include "tools/quenlor-encode/SetupLimits.h"
#include "tools/quenlor-encode/ToolError.h"

namespace {

using namespace QuenlorEncode;

constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057);

int Run(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  // A capture needs its monitor; without --size it is encoded at the
  // monitor's size (rounded down to even numbers, as the encoder takes them).
  const std::int32_t monitorIndex = options.monitor.value_or(0);
  std::optional<MonitorChoice> monitor;
  if (options.monitor || options.capture) monitor = FindMonitor(monitorIndex);
  if (options.capture && !options.sizeGiven && monitor->width >= 2 && monitor->height >= 2) {
    options.width = monitor->width & ~1;
    options.height = monitor->height & ~1;
  }
  OutputFile output(options.output, options.input);

  FrameTally tally;
  bool writeFailed = false;
  Quenlor::Encoder encoder;
  auto sink = [&](std::vector<std::uint8_t> data, std::int32_t length, Quenlor::Encoder::FrameType type) {
    writeFailed = !output.Write(data.data(), data.size()) || writeFailed;
    tally.Add(type, length);
  };
  const std::int32_t result = encoder.Setup(options.width, options.height, options.bitrate, options.fps,
                                            options.keyint, sink, monitor ? monitor->handle : nullptr);
  if (result < 0) {
    std::string message = "Setup failed (" + Code(result) + "): " + Narrow(encoder.LastError());
    if (result == kInvalidArgument) {
      for (const std::string& limit : BrokenSetupLimits(options)) message += "\nquenlor-encode: " + limit;
    }
    RunError(message);
  }
  if (options.capture) RequireNativeCapture(encoder);

  const auto afterCall = [&] {
    if (writeFailed) RunError(output.Error());
  };
  RunTotals totals{};
  CaptureCounts captureCounts;
  if (options.capture) {
    captureCounts = EncodeCapturedFrames(encoder, options, tally, afterCall, totals);
  } else {
    totals = EncodeBitmaps(encoder, options, tally, afterCall);
  }
  output.Commit();
  Progress::End();

  std::printf("wrote %s\n", options.output.c_str());
  if (options.capture) PrintCaptureSummary(encoder, monitorIndex, *monitor, options, captureCounts);
  PrintSummary(encoder, tally, totals);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Errors end the run by unwinding, so that the output of a failed run is
  // removed on the way out.
  try {
    return Run(argc, argv);
  } catch (const ToolError& error) {
    std::fprintf(stderr, "%squenlor-encode: %s\n", Progress::Shown() ? "\n" : "", error.what());
    return error.ExitCode();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%squenlor-encode: %s\n", Progress::Shown() ? "\n" : "", error.what());
    return kFailureExit;
  }
}
