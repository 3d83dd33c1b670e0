// quenlor-encode: encodes host bitmaps (a generated desktop-like picture, or
// raw BGRA frames from a file) to an Annex B .h264 file through the public
// Quenlor::Encoder, and reports what the encoder did.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "facade/Encoder.h"
#include "facade/Utf8.h"
#include "platform/Platform.h"
#include "tools/common/MachineChoice.h"
#include "tools/common/SyntheticDesktop.h"

namespace {

struct Options {
  std::string input;
  int width = 1280;
  int height = 720;
  float fps = 30.0f;
  std::int32_t bitrate = 8000000;
  float keyint = 2.0f;
  long frames = -1;
  double seconds = -1;
  std::set<long> forceKey;
  bool realtime = false;
  long monitor = -1;
  std::string output = "quenlor.h264";
};

constexpr const char* kUsage =
    "usage: quenlor-encode [options]\n"
    "  --input FILE        raw BGRA frames, top row first, tightly packed (default: a generated desktop)\n"
    "  --size WxH          frame size, even numbers (default 1280x720)\n"
    "  --fps F             frames per second (default 30)\n"
    "  --bitrate BPS       bits per second (default 8000000)\n"
    "  --keyint SECONDS    key-frame interval, 0 for none (default 2)\n"
    "  --frames N          number of frames (default: the whole input, or 150)\n"
    "  --seconds S         encode S seconds of frames instead\n"
    "  --force-key N[,N]   force a key frame before these frame numbers\n"
    "  --machine NAME      the emulated machine to run on (off Windows; quenlor-machine lists them)\n"
    "  --monitor INDEX     prefer the encoder of the adapter driving this monitor\n"
    "  --realtime          pace frames at the frame rate\n"
    "  -o FILE             output file (default quenlor.h264)\n"
    "  --help              this text\n";

std::string Narrow(const std::wstring& text) { return Quenlor::Internal::NarrowToUtf8(text); }

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "quenlor-encode: %s\n", message.c_str());
  std::exit(2);
}

double ParseNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0') Fail("bad value for " + option + ": '" + text + "'");
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    auto value = [&]() -> std::string {
      if (index + 1 >= argc) Fail(option + " needs a value");
      return argv[++index];
    };
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (option == "--input") {
      options.input = value();
    } else if (option == "--size") {
      const std::string size = value();
      int width = 0;
      int height = 0;
      char separator = 0;
      std::istringstream stream(size);
      if (!(stream >> width >> separator >> height) || separator != 'x' || !stream.eof()) {
        Fail("bad --size '" + size + "' (expected WxH)");
      }
      if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) {
        Fail("--size needs even width and height of at least 2, got " + size);
      }
      options.width = width;
      options.height = height;
    } else if (option == "--fps") {
      options.fps = static_cast<float>(ParseNumber(option, value()));
    } else if (option == "--bitrate") {
      options.bitrate = static_cast<std::int32_t>(ParseNumber(option, value()));
    } else if (option == "--keyint") {
      options.keyint = static_cast<float>(ParseNumber(option, value()));
    } else if (option == "--frames") {
      options.frames = static_cast<long>(ParseNumber(option, value()));
    } else if (option == "--seconds") {
      options.seconds = ParseNumber(option, value());
    } else if (option == "--force-key") {
      std::istringstream list(value());
      std::string item;
      while (std::getline(list, item, ',')) options.forceKey.insert(static_cast<long>(ParseNumber(option, item)));
    } else if (option == "--machine") {
      std::string error;
      if (!QuenlorTools::ChooseMachine(value(), error)) Fail(error);
    } else if (option == "--monitor") {
      options.monitor = static_cast<long>(ParseNumber(option, value()));
    } else if (option == "--realtime") {
      options.realtime = true;
    } else if (option == "-o") {
      options.output = value();
    } else {
      Fail("unknown option '" + option + "' (see --help)");
    }
  }
  if (options.fps <= 0) Fail("--fps must be positive");
  return options;
}

// The n-th monitor, found the Windows way.
void* FindMonitor(long index) {
  struct Search {
    long wanted;
    long seen = 0;
    HMONITOR found = nullptr;
  } search{index};
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        auto* state = reinterpret_cast<Search*>(data);
        if (state->seen++ == state->wanted) {
          state->found = monitor;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) Fail("no monitor " + std::to_string(index));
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

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  const std::size_t frameBytes = static_cast<std::size_t>(options.width) * options.height * 4;

  std::ifstream input;
  long available = -1;
  if (!options.input.empty()) {
    input.open(options.input, std::ios::binary | std::ios::ate);
    if (!input) Fail("cannot read input '" + options.input + "'");
    const auto size = static_cast<std::uint64_t>(input.tellg());
    if (size == 0 || size % frameBytes != 0) {
      Fail("input '" + options.input + "' holds " + std::to_string(size) + " bytes, not a whole number of " +
           std::to_string(options.width) + "x" + std::to_string(options.height) + " BGRA frames");
    }
    available = static_cast<long>(size / frameBytes);
    input.seekg(0);
  }
  long frames = options.frames >= 0 ? options.frames : (available >= 0 ? available : 150);
  if (options.seconds >= 0) frames = static_cast<long>(options.seconds * options.fps + 0.5);
  if (available >= 0 && frames > available) frames = available;

  std::ofstream output(options.output, std::ios::binary);
  if (!output) Fail("cannot write '" + options.output + "'");

  std::map<std::string, std::pair<long, std::uint64_t>> byType;
  std::uint64_t totalBytes = 0;
  bool writeFailed = false;
  Quenlor::Encoder encoder;
  auto sink = [&](std::vector<std::uint8_t> data, std::int32_t length, Quenlor::Encoder::FrameType type) {
    output.write(reinterpret_cast<const char*>(data.data()), length);
    writeFailed = writeFailed || !output;
    auto& [count, bytes] = byType[TypeName(type)];
    ++count;
    bytes += static_cast<std::uint64_t>(length);
    totalBytes += static_cast<std::uint64_t>(length);
  };
  void* monitor = options.monitor >= 0 ? FindMonitor(options.monitor) : nullptr;
  std::int32_t result =
      encoder.Setup(options.width, options.height, options.bitrate, options.fps, options.keyint, sink, monitor);
  if (result < 0) {
    std::fprintf(stderr, "quenlor-encode: Setup failed (0x%08X): %s\n", static_cast<unsigned>(result),
                 Narrow(encoder.LastError()).c_str());
    return 1;
  }

  Quenlor::BgraBitmap bitmap(options.width, options.height);
  const auto started = std::chrono::steady_clock::now();
  const auto frameInterval = std::chrono::duration<double>(1.0 / options.fps);
  for (long frame = 0; frame < frames; ++frame) {
    if (input.is_open()) {
      input.read(reinterpret_cast<char*>(bitmap.Pixels()), static_cast<std::streamsize>(frameBytes));
      if (!input) Fail("reading frame " + std::to_string(frame) + " of '" + options.input + "' failed");
    } else {
      QuenlorTools::RenderSyntheticDesktop(bitmap.Pixels(), options.width, options.height, bitmap.Stride(),
                                           static_cast<int>(frame));
    }
    if (options.forceKey.count(frame) != 0) encoder.ForceKeyFrame();
    if (options.realtime) {
      std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  frameInterval * static_cast<double>(frame)));
    }
    result = encoder.Encode(&bitmap);
    if (result < 0) {
      std::fprintf(stderr, "\nquenlor-encode: frame %ld failed (0x%08X): %s\n", frame, static_cast<unsigned>(result),
                   Narrow(encoder.LastError()).c_str());
      return 1;
    }
    if (writeFailed) Fail("writing '" + options.output + "' failed");
    if (frames >= 60 && (frame % 30 == 29 || frame + 1 == frames)) {
      std::fprintf(stderr, "\rframe %ld/%ld, %.1f MB", frame + 1, frames, static_cast<double>(totalBytes) / 1e6);
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (frames >= 60) std::fputc('\n', stderr);

  std::printf("wrote %s\n", options.output.c_str());
  std::printf("encoder: %s (%s)\n", Narrow(encoder.EncoderName()).c_str(),
              encoder.IsHardwareAccelerated() ? "hardware" : "software");
  const std::wstring state = encoder.DiagnosticState();
  std::printf("conversion: %s (%s frames on the GPU, %s on the CPU)\n", StateValue(state, L"conversion").c_str(),
              StateValue(state, L"gpuFrames").c_str(), StateValue(state, L"cpuFrames").c_str());
  for (const auto& [type, counts] : byType) {
    std::printf("  %-4s frames: %ld, bytes: %llu\n", type.c_str(), counts.first,
                static_cast<unsigned long long>(counts.second));
  }
  const double duration = static_cast<double>(frames) / options.fps;
  std::printf("frames: %ld, bytes: %llu, bit rate: %.0f bit/s, encode speed: %.1f frames/s\n", frames,
              static_cast<unsigned long long>(totalBytes),
              duration > 0 ? static_cast<double>(totalBytes) * 8 / duration : 0.0,
              elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0);
  std::printf("state: %s\n", Narrow(encoder.DiagnosticState()).c_str());
  const std::wstring failures = encoder.DiagnosticFailures();
  std::printf("failures: %s\n", failures.empty() ? "none" : Narrow(failures).c_str());
  return 0;
}
