#include "tools/quenlor-encode/BitmapRun.h"

#include <chrono>
#include <string>

#include "tools/common/ToolError.h"
#include "tools/quenlor-encode/Pacing.h"

namespace QuenlorEncode {
namespace {

constexpr std::int64_t kGeneratedFrames = 150;

}  // namespace

RunTotals EncodeBitmaps(Quenlor::Encoder& encoder, const Options& options, FrameSource& source, const FrameTally& tally,
                        const std::function<bool()>& afterCall) {
  std::int64_t frames = options.frames.value_or(options.input.empty() ? kGeneratedFrames : kMostFrames);
  if (source.Available() && frames > *source.Available()) frames = *source.Available();
  const bool countKnown = options.frames || source.Available() || options.input.empty();

  const auto started = std::chrono::steady_clock::now();
  const Pacing pacing(options.fps);
  std::int64_t encoded = 0;
  for (; encoded < frames; ++encoded) {
    Quenlor::Bitmap* bitmap = source.Next(encoded);
    if (bitmap == nullptr) break;
    if (options.realtime && !pacing.WaitForSlot(encoded)) break;
    if (options.forceKey.count(encoded) != 0) encoder.ForceKeyFrame();
    const std::int32_t result = encoder.Encode(bitmap);
    if (result < 0) {
      QuenlorTools::RunError("frame " + std::to_string(encoded) + " failed (" + Code(result) +
                             "): " + Narrow(encoder.LastError()));
    }
    const bool goOn = afterCall();
    if ((!countKnown || frames >= 60) && (encoded % 30 == 29 || encoded + 1 == frames)) {
      Progress::Show(encoded + 1, countKnown ? frames : 0, tally.bytes);
    }
    if (!goOn) {
      ++encoded;
      break;
    }
  }
  RunTotals totals;
  totals.bitmaps = encoded;
  totals.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  totals.paced = options.realtime;
  return totals;
}

}  // namespace QuenlorEncode
