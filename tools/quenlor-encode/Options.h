// The command line of quenlor-encode: one table of options, each parsed with
// its own type and range.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace QuenlorEncode {

// Frame numbers and counts stay within what an int32 frame index holds.
constexpr std::int64_t kMostFrames = 2147483647;

struct Options {
  bool help = false;
  bool version = false;
  std::string input;     // empty: a generated desktop; "-": standard input
  bool capture = false;  // encode the monitor through the library's own capture
  std::int32_t width = 1280;
  std::int32_t height = 720;
  bool sizeGiven = false;  // --size was given (a capture is otherwise encoded at the monitor's size)
  float fps = 30.0f;
  std::int32_t bitrate = 8000000;
  float keyint = 2.0f;
  std::optional<std::int64_t> frames;  // from --frames, or from --seconds and --fps
  std::optional<double> seconds;
  std::set<std::int64_t> forceKey;
  std::optional<std::int32_t> monitor;
  bool realtime = false;
  std::string output = "quenlor.h264";
};

// Throws ToolError (a usage error) naming the option and what it takes.
Options ParseOptions(int argc, char** argv);

std::string Usage();

// A number as the messages write it: up to ten significant digits.
std::string FormatNumber(double value);

}  // namespace QuenlorEncode
