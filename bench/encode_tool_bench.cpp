// quenlor-encode --input beside the x264 command-line encoder (Debian's
// x264, --threads 1, the emulated encoders' own settings: ultrafast,
// zerolatency, no B-frames, the same peak-constrained rate), each reading
// the same raw 1080p BGRA frames of the synthetic desktop: from a pipe this
// benchmark writes, and from a file. Reported: frames a second, and the
// reading process's CPU per frame, user and system, from its resource usage
// (the writer's own work is not counted). Three rounds, ours and the peer
// alternating; the summary gives the medians (InterleavedRounds.h).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/InterleavedRounds.h"
#include "emulation/desktop/SyntheticDesktop.h"

extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 120;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;

// Rendered ahead; more than the last-level cache holds, and a moving window
// so that the encoders have changes to code.
const std::vector<std::vector<std::uint8_t>>& Frames() {
  static std::vector<std::vector<std::uint8_t>> frames;
  if (frames.empty()) {
    for (int index = 0; index < 16; ++index) {
      std::vector<std::uint8_t>& frame = frames.emplace_back(kFrameBytes);
      QuenlorEmulation::RenderDesktopBgra(frame.data(), kWidth, kHeight, kWidth * 4, index * 3);
    }
  }
  return frames;
}

// The same frames in a file, for the runs that read one; removed at exit.
const std::string& FramesFile() {
  struct TemporaryFile {
    std::string path = "/tmp/quenlor-encode-tool-bench-" + std::to_string(getpid()) + ".bgra";
    TemporaryFile() {
      std::FILE* file = std::fopen(path.c_str(), "wb");
      for (int index = 0; file != nullptr && index < kFrames; ++index) {
        const auto& frame = Frames()[static_cast<std::size_t>(index) % Frames().size()];
        std::fwrite(frame.data(), 1, frame.size(), file);
      }
      if (file != nullptr) std::fclose(file);
    }
    ~TemporaryFile() { std::remove(path.c_str()); }
  };
  static const TemporaryFile file;
  return file.path;
}

struct Encoding {
  bool succeeded = false;
  double seconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
};

// Runs `command` with the frames on its standard input (a pipe written from
// here) or reading FILE in its arguments, its output thrown away.
Encoding Encode(std::vector<std::string> command, bool fromPipe) {
  int pipeEnds[2] = {-1, -1};
  if (fromPipe && pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fromPipe) posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (fromPipe) {
    close(pipeEnds[0]);
    for (int index = 0; spawned == 0 && index < kFrames; ++index) {
      const auto& frame = Frames()[static_cast<std::size_t>(index) % Frames().size()];
      for (std::size_t written = 0; written < frame.size();) {
        const ssize_t got = write(pipeEnds[1], frame.data() + written, frame.size() - written);
        if (got <= 0) break;
        written += static_cast<std::size_t>(got);
      }
    }
    close(pipeEnds[1]);
  }
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return {};
  Encoding encoding;
  encoding.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  encoding.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  encoding.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  encoding.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return encoding;
}

void Report(benchmark::State& state, const std::vector<std::string>& command, bool fromPipe) {
  double user = 0;
  double system = 0;
  for (auto _ : state) {
    const Encoding encoding = Encode(command, fromPipe);
    if (!encoding.succeeded) {
      state.SkipWithError((command.front() + " failed").c_str());
      return;
    }
    state.SetIterationTime(encoding.seconds);
    user += encoding.userSeconds;
    system += encoding.systemSeconds;
  }
  const double frames = static_cast<double>(kFrames) * static_cast<double>(state.iterations());
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_frame"] = (user + system) * 1000.0 / frames;
  state.counters["user_ms_per_frame"] = user * 1000.0 / frames;
  state.counters["sys_ms_per_frame"] = system * 1000.0 / frames;
}

// A command written as one line, split at its spaces.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start < line.size();) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string Input(bool fromPipe) { return fromPipe ? "-" : FramesFile(); }

void BM_QuenlorEncodeTool(benchmark::State& state, const char* machine, bool fromPipe) {
  Frames();
  Report(state,
         Words(std::string(QUENLOR_ENCODE_TOOL) + " --machine " + machine + " --input " + Input(fromPipe) +
               " --size 1920x1080 --fps 30 --bitrate 8000000 --keyint 2 -o /dev/null"),
         fromPipe);
}

void BM_X264Cli(benchmark::State& state, bool fromPipe) {
  if (access(QUENLOR_X264_CLI, X_OK) != 0) {
    state.SkipWithError("the x264 command-line encoder is not installed (Debian's x264 package)");
    return;
  }
  Frames();
  // The emulated encoders' settings: a mean of half the peak, the peak as the buffer.
  Report(state,
         Words(std::string(QUENLOR_X264_CLI) +
               " --demuxer raw --input-csp bgra --input-res 1920x1080 --fps 30 --threads 1 --preset ultrafast"
               " --tune zerolatency --bframes 0 --scenecut 0 --keyint 60 --bitrate 4000 --vbv-maxrate 8000"
               " --vbv-bufsize 8000 --quiet -o /dev/null " +
               Input(fromPipe)),
         fromPipe);
}

// Each run is seconds of work by another process, timed by hand; the rounds
// alternate ours and the x264 command line, from a pipe and from a file.
std::vector<QuenlorBench::RoundCase> Cases() {
  std::vector<QuenlorBench::RoundCase> cases;
  for (const bool fromPipe : {true, false}) {
    const std::string input = fromPipe ? "Pipe" : "File";
    for (const char* machine : {"default", "software-only"}) {
      std::string name = std::string("BM_QuenlorEncodeTool/") + input + "_" + machine;
      std::replace(name.begin(), name.end(), '-', '_');
      cases.push_back({name, [=](benchmark::State& state) { BM_QuenlorEncodeTool(state, machine, fromPipe); }});
    }
    cases.push_back({"BM_X264Cli/" + input, [=](benchmark::State& state) { BM_X264Cli(state, fromPipe); }});
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  QuenlorBench::RegisterInRounds(Cases(), /*manualTime=*/true);
  return QuenlorBench::RunInRounds(argc, argv);
}
