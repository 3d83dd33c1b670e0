#include "tools/quenlor-encode/BitmapRun.h"

#include <chrono>
#include <string>
#include <thread>

#include "tools/quenlor-encode/FrameSource.h"
#include "tools/quenlor-encode/ToolError.h"

namespace QuenlorEncode {
namespace {

constexpr std::int64_t kGeneratedFrames = 150;

}  // namespace

RunTotals EncodeBitmaps(Quenlor::Encoder& encoder, const Options& options, const FrameTally& tally,
                        const std::function<void()>& afterCall) {
  FrameSource source(options.input, options.width, options.height);
  std::int64_t frames = options.frames.value_or(options.input.empty() ? kGeneratedFrames : kMostFrames);
  if (source.Available() && frames > *source.Available()) frames = *source.Available();
  const bool countKnown = options.frames || source.Available() || options.input.empty();

  Quenlor::BgraBitmap bitmap(options.width, options.height);
  const auto started = std::chrono::steady_clock::now();
  const auto frameInterval = std::chrono::duration<double>(1.0 / options.fps);
  std::int64_t encoded = 0;
  for (; encoded < frames; ++encoded) {
    if (!source.Next(bitmap.Pixels(), encoded)) break;
    if (options.forceKey.count(encoded) != 0) encoder.ForceKeyFrame();
    if (options.realtime) {
      std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  frameInterval * static_cast<double>(encoded)));
    }
    const std::int32_t result = encoder.Encode(&bitmap);
    if (result < 0) {
      RunError("frame " + std::to_string(encoded) + " failed (" + Code(result) + "): " + Narrow(encoder.LastError()));
    }
    afterCall();
    if ((!countKnown || frames >= 60) && (encoded % 30 == 29 || encoded + 1 == frames)) {
      Progress::Show(encoded + 1, countKnown ? frames : 0, tally.bytes);
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return RunTotals{encoded, static_cast<double>(encoded) / options.fps, encoded, elapsed};
}

}  // namespace QuenlorEncode
