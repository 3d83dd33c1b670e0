// quenlor-encode: encodes host bitmaps (a generated desktop-like picture, or
// raw BGRA frames from a file or a pipe), or with --capture the monitor the
// library captures itself, to an Annex B .h264 file through the public
// Quenlor::Encoder, and reports what the encoder did.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "facade/Encoder.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Interruption.h"
#include "tools/common/OutputFile.h"
#include "tools/common/ToolError.h"
#include "tools/quenlor-encode/BitmapRun.h"
#include "tools/quenlor-encode/CaptureRun.h"
#include "tools/quenlor-encode/FrameSource.h"
#include "tools/quenlor-encode/Monitors.h"
#include "tools/quenlor-encode/Options.h"
#include "tools/quenlor-encode/Report.h"
#include "tools/quenlor-encode/SetupLimits.h"

namespace {

using namespace QuenlorEncode;
using QuenlorTools::RunError;
using QuenlorTools::ToolError;
using QuenlorTools::UsageError;

// Run's result for a run that a signal ended, once its output is in place.
constexpr int kInterrupted = -1;

// The same file under another name (a link, "./x") counts too: writing the
// output would destroy the input.
void RequireOutputApartFromInput(const Options& options) {
  if (options.input.empty() || options.input == "-" || options.output == "-") return;
  std::error_code error;
  if (std::filesystem::equivalent(options.input, options.output, error)) {
    UsageError("-o '" + options.output + "' is the input file; the output needs a file of its own");
  }
}

// Settings the encoder documents it refuses are a wrong command line, said in
// terms of the options before anything runs.
void RequireSettingsWithinLimits(const Options& options) {
  const std::vector<std::string> broken = BrokenSetupLimits(options);
  if (broken.empty()) return;
  std::string message = broken.front();
  for (std::size_t index = 1; index < broken.size(); ++index) message += "\nquenlor-encode: " + broken[index];
  UsageError(message);
}

int Run(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    QuenlorTools::PrintVersion("quenlor-encode");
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
  RequireSettingsWithinLimits(options);
  RequireOutputApartFromInput(options);
  QuenlorTools::OutputFile output(options.output);
  // The stream owns standard output; what the tool says goes beside the progress.
  if (output.IsStandardOutput()) ReportTo(stderr);
  std::optional<FrameSource> source;
  if (!options.capture) source.emplace(options.input, options.width, options.height);
  QuenlorTools::CatchInterruptions();

  FrameTally tally;
  bool writeFailed = false;
  Quenlor::Encoder encoder;
  auto sink = [&](const Quenlor::Encoder::AccessUnit& unit) {
    writeFailed = !output.Write(unit.data, static_cast<std::size_t>(unit.length)) || writeFailed;
    tally.Add(unit);
  };
  const std::int32_t result = encoder.SetupWithFrameInfo(options.width, options.height, options.bitrate, options.fps,
                                                         options.keyint, sink, monitor ? monitor->handle : nullptr);
  if (result < 0) RunError("Setup failed (" + Code(result) + "): " + Narrow(encoder.LastError()));
  if (options.capture) RequireNativeCapture(encoder);

  // A paced run into a pipe hands each frame on as it comes, for a player
  // reading the other end.
  const bool flushEachFrame = (options.capture || options.realtime) && output.WritesDirectly();
  const auto afterCall = [&] {
    if (flushEachFrame && !writeFailed) writeFailed = !output.Flush();
    if (writeFailed) RunError(output.Error());
    return !QuenlorTools::InterruptionRequested();
  };
  RunTotals totals;
  CaptureCounts captureCounts;
  if (options.capture) {
    captureCounts = EncodeCapturedFrames(encoder, options, tally, afterCall, totals);
  } else {
    totals = EncodeBitmaps(encoder, options, *source, tally, afterCall);
  }
  // Pictures the encoder still holds come out before the file is closed.
  const std::int32_t flushed = encoder.Flush();
  if (flushed < 0) RunError("Flush failed (" + Code(flushed) + "): " + Narrow(encoder.LastError()));
  // The bitmaps' stream lasts as long as the frames the file holds.
  if (!options.capture) totals.streamSeconds = static_cast<double>(tally.frames) / static_cast<double>(options.fps);
  if (writeFailed) RunError(output.Error());
  Progress::End();
  const bool interrupted = QuenlorTools::InterruptionRequested();
  const std::int64_t given = options.capture ? captureCounts.polls : totals.bitmaps;
  const std::string givenText =
      std::to_string(given) + (options.capture ? " capture poll" : " bitmap") + (given == 1 ? "" : "s");
  if (interrupted) {
    std::fprintf(stderr, "quenlor-encode: %s: stopped after %s\n", QuenlorTools::InterruptionName(), givenText.c_str());
  }
  if (tally.frames == 0) {
    // An empty file would look like a recording; the temporary one goes.
    if (interrupted) return kInterrupted;
    RunError("the encoder gave no frame for " + givenText + "; nothing was written");
  }
  output.Commit();

  std::fprintf(ReportStream(), "wrote %s\n", output.IsStandardOutput() ? "standard output" : options.output.c_str());
  if (options.capture) PrintCaptureSummary(encoder, monitorIndex, *monitor, options, captureCounts, tally);
  PrintSummary(encoder, tally, totals);
  return interrupted ? kInterrupted : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Errors end the run by unwinding, so that the output of a failed run is
  // removed on the way out.
  try {
    const int exitCode = Run(argc, argv);
    // The encoder and the files are closed by now.
    if (exitCode == kInterrupted) QuenlorTools::EndAsInterrupted();
    return exitCode;
  } catch (const ToolError& error) {
    std::fprintf(stderr, "%squenlor-encode: %s\n", Progress::Shown() ? "\n" : "", error.what());
    return error.ExitCode();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%squenlor-encode: %s\n", Progress::Shown() ? "\n" : "", error.what());
    return QuenlorTools::kFailureExit;
  }
}
