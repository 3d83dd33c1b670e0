// What quenlor-encode prints: the progress line while a run goes, and the
// summary of what the encoder did once it ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "facade/Encoder.h"

namespace QuenlorEncode {

std::string Narrow(const std::wstring& text);
// A result code as the messages write it: 0x and eight upper-case digits.
std::string Code(std::int32_t result);
// The value of `key` in the diagnostic line ("conversion=gpu, ..." gives "gpu"), or "?".
std::string StateValue(const std::wstring& state, const std::wstring& key);

// What the frame sink received.
struct FrameTally {
  std::map<std::string, std::pair<std::int64_t, std::uint64_t>> byType;  // frames and bytes per frame type
  std::int64_t frames = 0;
  std::uint64_t bytes = 0;
  std::int64_t redelivered = 0;  // units the encoder marked as a still desktop's picture sent again
  void Add(const Quenlor::Encoder::AccessUnit& unit);
};

// The progress line on standard error, rewritten in place on a terminal and
// one line per update otherwise. A message that follows it starts on a line
// of its own.
class Progress {
 public:
  // `total` is 0 when the number of frames is not known.
  static void Show(std::int64_t done, std::int64_t total, std::uint64_t bytes, const std::string& more = "");
  // Ends the line if one is shown.
  static void End();
  static bool Shown() { return shown_; }

 private:
  static bool shown_;
};

// Where the summary goes: standard output, or standard error when the
// stream itself goes to standard output (-o -).
void ReportTo(std::FILE* stream);
std::FILE* ReportStream();

// What a run did, besides what the sink received.
struct RunTotals {
  std::int64_t bitmaps = 0;   // Encode calls (0 for a capture)
  double streamSeconds = 0;   // the stream time the run covered
  double elapsedSeconds = 0;  // wall time of the calls
  bool paced = false;         // waited for each frame slot: its speed says nothing
};

// The lines every run ends with: the encoder, the conversion, the frames by
// type, the frames written (and the bitmaps that gave none), the bytes, the
// bit rate over the stream time, the encode speed of an unpaced run, the
// diagnostic line, the failure list and the last error.
void PrintSummary(const Quenlor::Encoder& encoder, const FrameTally& tally, const RunTotals& totals);

}  // namespace QuenlorEncode
