#include "tools/quenlor-encode/Options.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <vector>

#include "tools/common/CommandLine.h"
#include "tools/common/MachineChoice.h"
#include "tools/common/ToolError.h"

namespace QuenlorEncode {
namespace {

using QuenlorTools::UsageError;

// A whole number in [lowest, highest], written in decimal and nothing else.
std::int64_t ParseWhole(const std::string& option, const std::string& text, std::int64_t lowest, std::int64_t highest,
                        const char* what = "a whole number") {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < lowest || value > highest) {
    UsageError(option + " takes " + what + " from " + std::to_string(lowest) + " to " + std::to_string(highest) +
               ", not '" + text + "'");
  }
  return value;
}

struct RealRange {
  double lowest;
  bool lowestIncluded;
  double highest;
  std::string Describe() const {
    return std::string("a number ") + (lowestIncluded ? "from " : "greater than ") + FormatNumber(lowest) +
           (lowestIncluded ? " to " : " and at most ") + FormatNumber(highest);
  }
};

// A finite decimal number within `range` (no "nan", "inf" or hexadecimal).
double ParseReal(const std::string& option, const std::string& text, const RealRange& range) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  const bool inRange = std::isfinite(value) && (range.lowestIncluded ? value >= range.lowest : value > range.lowest) &&
                       value <= range.highest;
  if (text.empty() || error != std::errc() || stop != end || !inRange) {
    UsageError(option + " takes " + range.Describe() + ", not '" + text + "'");
  }
  return value;
}

// A float option that must stay above zero also once narrowed to a float.
float ParsePositiveFloat(const std::string& option, const std::string& text) {
  const RealRange range{0, false, FLT_MAX};
  const auto value = static_cast<float>(ParseReal(option, text, range));
  if (value <= 0.0f) UsageError(option + " takes " + range.Describe() + ", not '" + text + "'");
  return value;
}

struct OptionRow {
  const char* name;
  const char* value;  // what the value is, or null for a flag
  const char* help;
  void (*apply)(Options& options, const std::string& name, const std::string& value);
};

const OptionRow kOptions[] = {
    {"--input", "FILE",
     "raw BGRA frames, top row first, tightly packed: a file, a pipe, or - for standard input"
     " (default: a generated desktop)",
     [](Options& o, const std::string&, const std::string& v) { o.input = v; }},
    {"--capture", nullptr,
     "encode the monitor (--monitor, default 0) through native capture on the GPU instead of bitmaps",
     [](Options& o, const std::string&, const std::string&) { o.capture = true; }},
    {"--size", "WxH", "frame size, even numbers (default 1280x720; with --capture the monitor's size)",
     [](Options& o, const std::string& n, const std::string& v) {
       const std::size_t x = v.find('x');
       if (x == std::string::npos) UsageError(n + " takes WIDTHxHEIGHT, not '" + v + "'");
       const char* what = "a width and a height, each a whole number,";
       o.width = static_cast<std::int32_t>(ParseWhole(n, v.substr(0, x), 1, INT32_MAX, what));
       o.height = static_cast<std::int32_t>(ParseWhole(n, v.substr(x + 1), 1, INT32_MAX, what));
       o.sizeGiven = true;
     }},
    {"--fps", "F", "frames per second (default 30)",
     [](Options& o, const std::string& n, const std::string& v) { o.fps = ParsePositiveFloat(n, v); }},
    {"--bitrate", "BPS", "bits per second, 0 for the encoder's default (default 8000000)",
     [](Options& o, const std::string& n, const std::string& v) {
       o.bitrate = static_cast<std::int32_t>(ParseWhole(n, v, 0, INT32_MAX));
     }},
    {"--keyint", "SECONDS", "key-frame interval, 0 for none (default 2)",
     [](Options& o, const std::string& n, const std::string& v) {
       o.keyint = static_cast<float>(ParseReal(n, v, RealRange{0, true, FLT_MAX}));
     }},
    {"--frames", "N", "number of frames, or of capture polls (default: the whole input, or 150)",
     [](Options& o, const std::string& n, const std::string& v) { o.frames = ParseWhole(n, v, 1, kMostFrames); }},
    {"--seconds", "S", "encode S seconds of frames instead",
     [](Options& o, const std::string& n, const std::string& v) {
       o.seconds = ParseReal(n, v, RealRange{0, false, DBL_MAX});
     }},
    {"--force-key", "N[,N]", "force a key frame before these frame numbers",
     [](Options& o, const std::string& n, const std::string& v) {
       // Every item counts, the empty ones too ("1,,2" and "1," are refused).
       for (std::size_t start = 0;;) {
         const std::size_t comma = v.find(',', start);
         o.forceKey.insert(ParseWhole(n, v.substr(start, comma - start), 0, kMostFrames - 1, "frame numbers"));
         if (comma == std::string::npos) break;
         start = comma + 1;
       }
     }},
    {"--machine", "NAME", "the emulated machine to run on (off Windows; quenlor-machine lists them)",
     [](Options&, const std::string&, const std::string& v) {
       std::string error;
       if (!QuenlorTools::ChooseMachine(v, error)) UsageError(error);
     }},
    {"--desktop", "SOURCE", QuenlorTools::kDesktopOptionHelp,
     [](Options&, const std::string&, const std::string& v) {
       std::string error;
       if (!QuenlorTools::ChooseDesktop(v, error)) UsageError(error);
     }},
    {"--monitor", "INDEX", "prefer the encoder of the adapter driving this monitor, and capture it",
     [](Options& o, const std::string& n, const std::string& v) {
       o.monitor = static_cast<std::int32_t>(ParseWhole(n, v, 0, INT32_MAX));
     }},
    {"--realtime", nullptr, "pace frames at the frame rate (a --capture always is)",
     [](Options& o, const std::string&, const std::string&) { o.realtime = true; }},
    {"-o", "FILE",
     "output file (default quenlor.h264), - for standard output; written under a temporary name and renamed when"
     " complete",
     [](Options& o, const std::string&, const std::string& v) {
       if (v.empty()) UsageError("-o needs a file name, or - for standard output");
       o.output = v;
     }},
    {"--version", nullptr, "the version, and nothing else",
     [](Options& o, const std::string&, const std::string&) { o.version = true; }},
    {"--help", nullptr, "this text", [](Options& o, const std::string&, const std::string&) { o.help = true; }},
};

const OptionRow& FindOption(const std::string& name) {
  for (const OptionRow& row : kOptions) {
    if (name == row.name) return row;
  }
  return kOptions[std::size(kOptions) - 1];  // -h, the one spelling that is not in the table
}

std::vector<QuenlorTools::OptionSpelling> Spellings() {
  std::vector<QuenlorTools::OptionSpelling> spellings{{"-h", nullptr}};
  for (const OptionRow& row : kOptions) spellings.push_back({row.name, row.value});
  return spellings;
}

// --seconds becomes a frame count at the frame rate, within what a count holds.
void ResolveSeconds(Options& options) {
  if (!options.seconds) return;
  const double frames = std::round(*options.seconds * static_cast<double>(options.fps));
  if (frames < 1 || frames > static_cast<double>(kMostFrames)) {
    const double most = (static_cast<double>(kMostFrames) + 0.5) / static_cast<double>(options.fps);
    const double least = 0.5 / static_cast<double>(options.fps);
    UsageError("--seconds " + FormatNumber(*options.seconds) + " at " + FormatNumber(options.fps) +
               " frames per second gives " +
               (frames < 1 ? "no frame" : "more than " + std::to_string(kMostFrames) + " frames") +
               "; at this rate it takes a number from " + FormatNumber(least) + " to " + FormatNumber(most));
  }
  options.frames = static_cast<std::int64_t>(frames);
}

}  // namespace

std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (const QuenlorTools::CommandLineItem& item : QuenlorTools::SplitCommandLine(argc, argv, Spellings(), false)) {
    FindOption(item.name).apply(options, item.name, item.value);
    if (options.help || options.version) return options;
  }
  if (options.seconds && options.frames) {
    UsageError("--seconds and --frames both say how long the run is (give one of them)");
  }
  if (options.capture && !options.input.empty()) {
    UsageError("--capture encodes the monitor and reads no --input (drop one of them)");
  }
  ResolveSeconds(options);
  return options;
}

std::string Usage() {
  std::string usage = "usage: quenlor-encode [options]\n";
  for (const OptionRow& row : kOptions) {
    std::string left = std::string("  ") + row.name + (row.value != nullptr ? std::string(" ") + row.value : "");
    left.resize(std::max<std::size_t>(left.size() + 1, 22), ' ');
    usage += left + row.help + "\n";
  }
  return usage;
}

}  // namespace QuenlorEncode
