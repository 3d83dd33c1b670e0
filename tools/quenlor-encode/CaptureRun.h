// --capture: the encoder captures its monitor itself, one poll per frame
// slot, and the tool counts what each poll gave.
#pragma once

#include <cstdint>
#include <functional>

#include "facade/Encoder.h"
#include "tools/quenlor-encode/Monitors.h"
#include "tools/quenlor-encode/Options.h"
#include "tools/quenlor-encode/Report.h"

namespace QuenlorEncode {

// Ends the run (exit code 1) saying why, when the encoder that Setup chose
// does not capture its monitor: native capture needs a hardware encoder fed
// by colour conversion on the GPU, and a backend that started.
void RequireNativeCapture(const Quenlor::Encoder& encoder);

struct CaptureCounts {
  std::int64_t polls = 0;
  std::int64_t submitted = 0;  // a picture went to the encoder: a new one, or the unchanged one again
  std::int64_t empty = 0;      // nothing new
};

// Calls EncodeCapturedFrame once per frame slot, paced at the frame rate;
// `afterCall` runs after each call and returns false to end the run there
// (an interruption). Throws ToolError when a call fails.
CaptureCounts EncodeCapturedFrames(Quenlor::Encoder& encoder, const Options& options, const FrameTally& tally,
                                   const std::function<bool()>& afterCall, RunTotals& totals);

// The capture lines of the summary: the backend and sizes, and the polls:
// captured (a new picture), re-delivered (the unchanged picture sent again
// after a second without a change, as the encoder marks it) and empty.
void PrintCaptureSummary(const Quenlor::Encoder& encoder, std::int32_t monitorIndex, const MonitorChoice& monitor,
                         const Options& options, const CaptureCounts& counts, const FrameTally& tally);

}  // namespace QuenlorEncode
