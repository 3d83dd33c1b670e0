// quenlor-encode: encodes host bitmaps (a generated desktop-like picture, or
// raw BGRA frames from a file or a pipe) to an Annex B .h264 file through the
// public Quenlor::Encoder, and reports what the encoder did.
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "facade/Encoder.h"
#include "facade/Utf8.h"
#include "platform/Platform.h"
#include "tools/quenlor-encode/FrameSource.h"
#include "tools/quenlor-encode/Options.h"
#include "tools/quenlor-encode/OutputFile.h"
#include "tools/quenlor-encode/SetupLimits.h"
#include "tools/quenlor-encode/ToolError.h"

namespace {

using namespace QuenlorEncode;

constexpr std::int64_t kGeneratedFrames = 150;
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057);

std::string Narrow(const std::wstring& text) { return Quenlor::Internal::NarrowToUtf8(text); }

std::string Code(std::int32_t result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

struct MonitorSearch {
  std::int32_t wanted;
  std::int32_t seen = 0;
  HMONITOR found = nullptr;
};

// A named function rather than a lambda: the callback has the platform's
// calling convention, which differs from the default one on 32-bit Windows.
BOOL CALLBACK VisitMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* state = reinterpret_cast<MonitorSearch*>(data);
  if (state->seen++ == state->wanted) {
    state->found = monitor;
    return FALSE;
  }
  return TRUE;
}

// The n-th monitor, found the Windows way.
void* FindMonitor(std::int32_t index) {
  MonitorSearch search{index};
  EnumDisplayMonitors(nullptr, nullptr, VisitMonitor, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) UsageError("no monitor " + std::to_string(index));
  return search.found;
}

// The value of `key` in the diagnostic line ("conversion=gpu, ..." gives "gpu").
std::string StateValue(const std::wstring& state, const std::wstring& key) {
  const std::size_t at = state.find(L", " + key + L"=");
  if (at == std::wstring::npos) return "?";
  const std::size_t start = at + key.size() + 3;
  return Narrow(state.substr(start, state.find(L',', start) - start));
}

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

bool gProgressShown = false;  // a progress line waits for its line end

int Run(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  OutputFile output(options.output, options.input);

  std::map<std::string, std::pair<std::int64_t, std::uint64_t>> byType;
  std::uint64_t totalBytes = 0;
  bool writeFailed = false;
  Quenlor::Encoder encoder;
  auto sink = [&](std::vector<std::uint8_t> data, std::int32_t length, Quenlor::Encoder::FrameType type) {
    writeFailed = !output.Write(data.data(), data.size()) || writeFailed;
    auto& [count, bytes] = byType[TypeName(type)];
    ++count;
    bytes += static_cast<std::uint64_t>(length);
    totalBytes += static_cast<std::uint64_t>(length);
  };
  void* monitor = options.monitor ? FindMonitor(*options.monitor) : nullptr;
  std::int32_t result =
      encoder.Setup(options.width, options.height, options.bitrate, options.fps, options.keyint, sink, monitor);
  if (result < 0) {
    std::string message = "Setup failed (" + Code(result) + "): " + Narrow(encoder.LastError());
    if (result == kInvalidArgument) {
      for (const std::string& limit : BrokenSetupLimits(options)) message += "\nquenlor-encode: " + limit;
    }
    RunError(message);
  }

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
    result = encoder.Encode(&bitmap);
    if (result < 0) {
      RunError("frame " + std::to_string(encoded) + " failed (" + Code(result) + "): " + Narrow(encoder.LastError()));
    }
    if (writeFailed) RunError(output.Error());
    if ((!countKnown || frames >= 60) && (encoded % 30 == 29 || encoded + 1 == frames)) {
      const std::string total = countKnown ? "/" + std::to_string(frames) : "";
      std::fprintf(stderr, "\rframe %lld%s, %.1f MB", static_cast<long long>(encoded + 1), total.c_str(),
                   static_cast<double>(totalBytes) / 1e6);
      gProgressShown = true;
    }
  }
  output.Commit();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (gProgressShown) std::fputc('\n', stderr);
  gProgressShown = false;

  std::printf("wrote %s\n", options.output.c_str());
  std::printf("encoder: %s (%s)\n", Narrow(encoder.EncoderName()).c_str(),
              encoder.IsHardwareAccelerated() ? "hardware" : "software");
  const std::wstring state = encoder.DiagnosticState();
  std::printf("conversion: %s (%s frames on the GPU, %s on the CPU)\n", StateValue(state, L"conversion").c_str(),
              StateValue(state, L"gpuFrames").c_str(), StateValue(state, L"cpuFrames").c_str());
  for (const auto& [type, counts] : byType) {
    std::printf("  %-4s frames: %lld, bytes: %llu\n", type.c_str(), static_cast<long long>(counts.first),
                static_cast<unsigned long long>(counts.second));
  }
  const double duration = static_cast<double>(encoded) / options.fps;
  std::printf("frames: %lld, bytes: %llu, bit rate: %.0f bit/s, encode speed: %.1f frames/s\n",
              static_cast<long long>(encoded), static_cast<unsigned long long>(totalBytes),
              duration > 0 ? static_cast<double>(totalBytes) * 8 / duration : 0.0,
              elapsed > 0 ? static_cast<double>(encoded) / elapsed : 0.0);
  std::printf("state: %s\n", Narrow(encoder.DiagnosticState()).c_str());
  const std::wstring failures = encoder.DiagnosticFailures();
  std::printf("failures: %s\n", failures.empty() ? "none" : Narrow(failures).c_str());
  // Why the encoder is not the one set up first (a hardware encoder that
  // failed, or none to be had), although every frame succeeded.
  const std::wstring lastError = encoder.LastError();
  if (!lastError.empty()) std::printf("last error: %s\n", Narrow(lastError).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Errors end the run by unwinding, so that the output of a failed run is
  // removed on the way out.
  try {
    return Run(argc, argv);
  } catch (const ToolError& error) {
    std::fprintf(stderr, "%squenlor-encode: %s\n", gProgressShown ? "\n" : "", error.what());
    return error.ExitCode();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%squenlor-encode: %s\n", gProgressShown ? "\n" : "", error.what());
    return kFailureExit;
  }
}
