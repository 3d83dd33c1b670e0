#include "tools/quenlor-encode/Report.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "facade/Utf8.h"

namespace QuenlorEncode {
namespace {

const char* TypeName(Quenlor::Encoder::FrameType type) {
  switch (type) {
    case Quenlor::Encoder::FrameType::IDR:
      return "IDR";
    case Quenlor::Encoder::FrameType::I:
      return "I";
    case Quenlor::Encoder::FrameType::P:
      return "P";
    default:
      return "invalid";
  }
}

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace

// True while a line without a closing newline stands on the terminal; the error handlers in main
// read it to decide whether to start a new line first.
bool Progress::shown_ = false;

namespace {
std::FILE* reportStream = stdout;
}  // namespace

void ReportTo(std::FILE* stream) { reportStream = stream; }
std::FILE* ReportStream() { return reportStream; }

std::string Narrow(const std::wstring& text) { return Quenlor::Internal::NarrowToUtf8(text); }

// The cast makes a negative result print as its bit pattern: -2147024809 becomes 0x80070057. The
// ten characters and the terminator fit the buffer.
std::string Code(std::int32_t result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

// A key counts only at the very start or right after ", ", so a longer key that ends in the same
// letters does not match. In "conversion=gpu, gpuFrames=12" the key gpuFrames is found at 14, and
// its value starts at 14 + 2 + 9 + 1 = 26.
std::string StateValue(const std::wstring& state, const std::wstring& key) {
  const std::wstring prefix = state.rfind(key + L"=", 0) == 0 ? std::wstring() : L", ";
  const std::size_t at = prefix.empty() ? 0 : state.find(prefix + key + L"=");
  if (at == std::wstring::npos) return "?";
  const std::size_t start = at + prefix.size() + key.size() + 1;
  // For the last value find returns npos; the count is then huge and substr stops at the end of
  // the text.
  return Narrow(state.substr(start, state.find(L',', start) - start));
}

void FrameTally::Add(const Quenlor::Encoder::AccessUnit& unit) {
  auto& [count, typeBytes] = byType[TypeName(unit.type)];
  ++count;
  typeBytes += static_cast<std::uint64_t>(unit.length);
  ++frames;
  bytes += static_cast<std::uint64_t>(unit.length);
  if (unit.redelivered) ++redelivered;
}

void Progress::Show(std::int64_t done, std::int64_t total, std::uint64_t bytes, const std::string& more) {
  // On a terminal the line is rewritten in place; into a file or a pipe each
  // one is a line of its own, which a log can be read by.
  static const bool inPlace = StandardErrorIsTerminal();
  // printf's own formatting: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // a literal joined to a std::string here.
  if (total > 0) {
    std::fprintf(stderr, "%sframe %lld/%lld, %.1f MB%s%s", inPlace ? "\r" : "", static_cast<long long>(done),
                 static_cast<long long>(total), static_cast<double>(bytes) / 1e6, more.c_str(), inPlace ? "" : "\n");
  } else {
    std::fprintf(stderr, "%sframe %lld, %.1f MB%s%s", inPlace ? "\r" : "", static_cast<long long>(done),
                 static_cast<double>(bytes) / 1e6, more.c_str(), inPlace ? "" : "\n");
  }
  // Only the in-place form leaves the cursor on the line, so End has nothing to finish in a log.
  shown_ = inPlace;
}

void Progress::End() {
  if (shown_) std::fputc('\n', stderr);
  shown_ = false;
}

void PrintSummary(const Quenlor::Encoder& encoder, const FrameTally& tally, const RunTotals& totals) {
  std::FILE* out = ReportStream();
  std::fprintf(out, "encoder: %s (%s)\n", Narrow(encoder.EncoderName()).c_str(),
               encoder.IsHardwareAccelerated() ? "hardware" : "software");
  const std::wstring state = encoder.DiagnosticState();
  std::fprintf(out, "conversion: %s (%s frames on the GPU, %s on the CPU)\n", StateValue(state, L"conversion").c_str(),
               StateValue(state, L"gpuFrames").c_str(), StateValue(state, L"cpuFrames").c_str());
  for (const auto& [type, counts] : tally.byType) {
    std::fprintf(out, "  %-4s frames: %lld, bytes: %llu\n", type.c_str(), static_cast<long long>(counts.first),
                 static_cast<unsigned long long>(counts.second));
  }
  // The frames the file holds; bitmaps that gave none (held or lost by the encoder) are said apart.
  std::fprintf(out, "frames: %lld", static_cast<long long>(tally.frames));
  if (totals.bitmaps > tally.frames) {
    std::fprintf(out, " (%lld of %lld bitmaps not written)", static_cast<long long>(totals.bitmaps - tally.frames),
                 static_cast<long long>(totals.bitmaps));
  }
  std::fprintf(out, ", bytes: %llu, bit rate: %.0f bit/s", static_cast<unsigned long long>(tally.bytes),
               totals.streamSeconds > 0 ? static_cast<double>(tally.bytes) * 8 / totals.streamSeconds : 0.0);
  if (!totals.paced && totals.elapsedSeconds > 0) {
    std::fprintf(out, ", encode speed: %.1f frames/s", static_cast<double>(totals.bitmaps) / totals.elapsedSeconds);
  }
  std::fprintf(out, "\nstate: %s\n", Narrow(state).c_str());
  const std::wstring failures = encoder.DiagnosticFailures();
  std::fprintf(out, "failures: %s\n", failures.empty() ? "none" : Narrow(failures).c_str());
  // Why the encoder is not the one set up first (a hardware encoder that
  // failed, or none to be had), although every frame succeeded.
  const std::wstring lastError = encoder.LastError();
  if (!lastError.empty()) std::fprintf(out, "last error: %s\n", Narrow(lastError).c_str());
}

}  // namespace QuenlorEncode
