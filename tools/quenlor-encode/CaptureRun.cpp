#include "tools/quenlor-encode/CaptureRun.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/quenlor-encode/ToolError.h"

namespace QuenlorEncode {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultPolls = 150;
// Both capture backends send the unchanged picture again once a second has
// passed without a new one; a frame after that long a run of empty polls is
// counted as such a repeat.
constexpr auto kRedeliveryPeriod = std::chrono::milliseconds(1000);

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
         ", wgcInit=" + StateValue(state, L"wgcInit") + ", duplicationInit=" +
         StateValue(state, L"duplicationInit") + ")";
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
                                   const std::function<void()>& afterCall, RunTotals& totals) {
  const std::int64_t polls = options.frames.value_or(kDefaultPolls);
  const auto frameInterval = std::chrono::duration<double>(1.0 / options.fps);
  const Clock::time_point started = Clock::now();
  Clock::time_point lastFrame = started;
  bool emptySinceFrame = false;
  CaptureCounts counts;
  for (; counts.polls < polls; ++counts.polls) {
    if (options.forceKey.count(counts.polls) != 0) encoder.ForceKeyFrame();
    // Always paced: each poll is one frame slot of the stream's timeline, so
    // polls faster than the frame rate would play the screen back slowed down.
    std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(
                                                frameInterval * static_cast<double>(counts.polls)));
    const Clock::time_point callStart = Clock::now();
    const std::int32_t result = encoder.EncodeCapturedFrame();
    if (result < 0) {
      RunError("capture poll " + std::to_string(counts.polls) + " failed (" + Code(result) +
               "): " + Narrow(encoder.LastError()));
    }
    const Clock::time_point now = Clock::now();
    if (result == 1) {  // S_FALSE: nothing new to encode
      ++counts.empty;
      emptySinceFrame = true;
    } else {
      ++(emptySinceFrame && now - lastFrame >= kRedeliveryPeriod ? counts.redelivered : counts.captured);
      // The backend timed the frame within this call: from the call's start,
      // a repeat a second later is never measured short of a second.
      lastFrame = callStart;
      emptySinceFrame = false;
    }
    afterCall();
    if (polls >= 60 && (counts.polls % 30 == 29 || counts.polls + 1 == polls)) {
      Progress::Show(counts.polls + 1, polls, tally.bytes,
                     ", " + std::to_string(counts.captured + counts.redelivered) + " captured");
    }
  }
  totals = RunTotals{tally.frames, static_cast<double>(counts.polls) / options.fps, counts.polls,
                     std::chrono::duration<double>(Clock::now() - started).count()};
  return counts;
}

void PrintCaptureSummary(const Quenlor::Encoder& encoder, std::int32_t monitorIndex, const MonitorChoice& monitor,
                         const Options& options, const CaptureCounts& counts) {
  std::printf("capture: %s, monitor %d (%dx%d) encoded at %dx%d\n", Narrow(encoder.CaptureBackend()).c_str(),
              monitorIndex, monitor.width, monitor.height, options.width, options.height);
  std::printf("polls: %lld (captured %lld, re-delivered %lld, empty %lld)\n", static_cast<long long>(counts.polls),
              static_cast<long long>(counts.captured), static_cast<long long>(counts.redelivered),
              static_cast<long long>(counts.empty));
}

}  // namespace QuenlorEncode
