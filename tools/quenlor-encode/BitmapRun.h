// Encoding host bitmaps: the generated desktop, or raw BGRA frames read from
// --input, one Encode call per frame.
#pragma once

#include <functional>

#include "facade/Encoder.h"
#include "tools/quenlor-encode/FrameSource.h"
#include "tools/quenlor-encode/Options.h"
#include "tools/quenlor-encode/Report.h"

namespace QuenlorEncode {

// Encodes every frame `source` gives, up to --frames (paced with
// --realtime); `afterCall` runs after each call and returns false to end the
// run there (an interruption). Throws ToolError when a call or a read fails.
RunTotals EncodeBitmaps(Quenlor::Encoder& encoder, const Options& options, FrameSource& source, const FrameTally& tally,
                        const std::function<bool()>& afterCall);

}  // namespace QuenlorEncode
