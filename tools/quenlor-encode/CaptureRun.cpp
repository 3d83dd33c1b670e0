#include "tools/quenlor-encode/CaptureRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "tools/common/ToolError.h"
#include "tools/quenlor-encode/Pacing.h"

namespace QuenlorEncode {
namespace {

using QuenlorTools::RunError;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultPolls = 150;

std::string WhyCaptureIsOff(const Quenlor::Encoder& encoder) {
  const std::wstring state = encoder.DiagnosticState();
  if (!encoder.IsHardwareAccelerated()) {
    return "it needs a hardware H.264 encoder, and this machine gives the software one (" +
           Narrow(encoder.EncoderName()) + "), as a machine without a GPU encoder does";
  }
  if (StateValue(state, L"conversion") != "gpu") {
    return "it needs colour conversion on the GPU, and " + Narrow(encoder.EncoderName()) +
           " is fed by the CPU converter (the GPU has no usable video processor)";
  }
  return "no capture backend started (captureInit=" + StateValue(state, L"captureInit") +
         ", wgcInit=" + StateValue(state, L"wgcInit") + ", duplicationInit=" + StateValue(state, L"duplicationInit") +
         ")";
}

}  // namespace

void RequireNativeCapture(const Quenlor::Encoder& encoder) {
  if (encoder.IsNativeCaptureActive()) return;
  std::string message = "--capture: native capture is not active: " + WhyCaptureIsOff(encoder);
  const std::wstring lastError = encoder.LastError();
  if (!lastError.empty()) message += "\nquenlor-encode: last error: " + Narrow(lastError);
  RunError(message);
}

CaptureCounts EncodeCapturedFrames(Quenlor::Encoder& encoder, const Options& options, const FrameTally& tally,
                                   const std::function<bool()>& afterCall, RunTotals& totals) {
  const std::int64_t polls = options.frames.value_or(kDefaultPolls);
  const Clock::time_point started = Clock::now();
  // Always paced: each poll is one frame slot of the stream's timeline, so
  // polls faster than the frame rate would play the screen back slowed down.
  const Pacing pacing(options.fps);
  CaptureCounts counts;
  while (counts.polls < polls) {
    if (!pacing.WaitForSlot(counts.polls)) break;
    if (options.forceKey.count(counts.polls) != 0) encoder.ForceKeyFrame();
    const std::int32_t result = encoder.EncodeCapturedFrame();
    if (result < 0) {
      RunError("capture poll " + std::to_string(counts.polls) + " failed (" + Code(result) +
               "): " + Narrow(encoder.LastError()));
    }
    ++(result == 1 ? counts.empty : counts.submitted);  // S_FALSE: nothing new to encode
    ++counts.polls;
    const bool goOn = afterCall();
    if (polls >= 60 && (counts.polls % 30 == 0 || counts.polls == polls)) {
      Progress::Show(counts.polls, polls, tally.bytes, ", " + std::to_string(counts.submitted) + " captured");
    }
    if (!goOn) break;
  }
  totals.streamSeconds = static_cast<double>(counts.polls) / static_cast<double>(options.fps);
  totals.elapsedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  totals.paced = true;
  return counts;
}

void PrintCaptureSummary(const Quenlor::Encoder& encoder, std::int32_t monitorIndex, const MonitorChoice& monitor,
                         const Options& options, const CaptureCounts& counts, const FrameTally& tally) {
  // The encoder marks the repeats of a still desktop; a picture still inside
  // it when the run ended counts as captured.
  const std::int64_t redelivered = std::min(tally.redelivered, counts.submitted);
  std::fprintf(ReportStream(), "capture: %s, monitor %d (%dx%d) encoded at %dx%d\n",
               Narrow(encoder.CaptureBackend()).c_str(), monitorIndex, monitor.width, monitor.height, options.width,
               options.height);
  std::fprintf(ReportStream(), "polls: %lld (captured %lld, re-delivered %lld, empty %lld)\n",
               static_cast<long long>(counts.polls), static_cast<long long>(counts.submitted - redelivered),
               static_cast<long long>(redelivered), static_cast<long long>(counts.empty));
}

}  // namespace QuenlorEncode
