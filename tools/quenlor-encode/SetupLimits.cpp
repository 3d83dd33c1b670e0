/*
 * Explains a refused Setup by testing the options against a table of limits. Each entry pairs a
 * test with a function that words the message, and BrokenSetupLimits runs through them in table
 * order. main asks for this only after Setup has returned the invalid-argument code, and an empty
 * result adds nothing to its message.
 */
#include "tools/quenlor-encode/SetupLimits.h"

#include <cstdint>

namespace QuenlorEncode {
namespace {

// The limits the library documents for Setup (README, "Rules a host can rely on").
constexpr std::uint64_t kMostPixels = 44739242;   // an NV12 frame stays below 64 MiB
constexpr double kMostFrameCount = 4294967295.0;  // frame rates and intervals are counted in 32 bits

// explain is called only after broken returned true for the same options, so it may rely on the
// limit being exceeded.
struct Limit {
  bool (*broken)(const Options& options);
  std::string (*explain)(const Options& options);
};

std::string Size(const Options& o) { return std::to_string(o.width) + "x" + std::to_string(o.height); }

const Limit kLimits[] = {
    {[](const Options& o) { return o.width < 2 || o.height < 2 || o.width % 2 != 0 || o.height % 2 != 0; },
     [](const Options& o) { return "--size " + Size(o) + ": the encoder needs even width and height of at least 2"; }},
    {[](const Options& o) {
       // The product is formed in 64 bits: 50000x50000 is 2500000000, more than an int32 holds.
       return static_cast<std::uint64_t>(o.width) * static_cast<std::uint64_t>(o.height) > kMostPixels;
     },
     [](const Options& o) {
       return "--size " + Size(o) + " is " +
              std::to_string(static_cast<std::uint64_t>(o.width) * static_cast<std::uint64_t>(o.height)) +
              " pixels; the encoder takes at most " + std::to_string(kMostPixels);
     }},
    {[](const Options& o) { return static_cast<double>(o.fps) * 1000.0 > kMostFrameCount; },
     [](const Options& o) {
       return "--fps " + FormatNumber(o.fps) + ": the encoder takes at most " + FormatNumber(kMostFrameCount / 1000.0) +
              " frames per second";
     }},
    {[](const Options& o) { return static_cast<double>(o.fps) * static_cast<double>(o.keyint) > kMostFrameCount; },
     [](const Options& o) {
       return "--keyint " + FormatNumber(o.keyint) + " at " + FormatNumber(o.fps) + " frames per second is " +
              FormatNumber(static_cast<double>(o.fps) * static_cast<double>(o.keyint)) +
              " frames between key frames; the encoder takes at most " + FormatNumber(kMostFrameCount) + " (--keyint " +
              FormatNumber(kMostFrameCount / static_cast<double>(o.fps)) + " at this rate)";
     }},
};

}  // namespace

std::vector<std::string> BrokenSetupLimits(const Options& options) {
  std::vector<std::string> broken;
  // Every entry is tested, so 9001x9001 yields two lines, one for the odd size and one for its
  // 81018001 pixels.
  for (const Limit& limit : kLimits) {
    if (limit.broken(options)) broken.push_back(limit.explain(options));
  }
  return broken;
}

}  // namespace QuenlorEncode
