// What a user runs, beside the peer doing the same job in the same run: an
// X screen (an Xvfb of the benchmark's own) showing a desktop that works
// (scrolling text and a plasma, 44% of the screen, AnimatedDesktop.h),
// streamed at 720p, 1080p and 4K by Quenlor's native capture on the
// `default` machine and by `ffmpeg -f x11grab ... -c:v libx264 -preset
// ultrafast -tune zerolatency`, with `-threads 1` (a hardware encoder's one
// slice per picture, the fair peer of the emulated one) and with FFmpeg's
// default threads. Both at the same rate control: 8 Mbit/s with an 8 Mbit
// ceiling and buffer, a key frame every two seconds, no B-frames.
//
// Unpaced: the desktop changes faster than any contender takes frames, and each takes them
// as fast as it can (Quenlor with one to six encoders in one process, each
// capturing the screen, beside six one-thread FFmpegs at once: what the
// machine itself loses with six streams). Paced: the desktop changes 60 times a second and
// each contender takes 60 frames a second. Counters: fps (each encoder's, for
// several), cpu_ms_per_frame (the contender's process, every thread; the
// painter and the X server are other processes), cores (CPU over wall time)
// and, from the number each picture carries, drawing-to-sink latency (p50,
// p99): from the picture being on the screen to its access unit reaching
// Quenlor's sink or FFmpeg's output pipe, xserver_cores (the share of its
// one thread the X server used meanwhile) and, for one Quenlor encoder,
// busiest_thread_ms_per_frame (its busiest thread's CPU per frame: the
// emulated encoder's libx264, which bounds its frames a second). Run it on the same cores for
// all, e.g. `taskset -c 11-14 build/bench/desktop_peers_bench`: every case
// runs in each of three rounds, ours and the peers alternating, and the
// summary at the end gives each case's medians (InterleavedRounds.h).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulation/desktop/MonitorDesktop.h"
#include "emulation/machine/VirtualMachine.h"
#include "facade/Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/XvfbServer.h"

#include "bench/InterleavedRounds.h"

// Last: it brings Xlib, whose macros (None, Bool, Status) would clobber names above.
#include "bench/AnimatedDesktop.h"

namespace {

using QuenlorBench::AnimatedDesktop;
using QuenlorBench::MonotonicNanoseconds;

constexpr std::int32_t kBitrate = 8000000;
constexpr float kFps = 60.0f;
constexpr std::int64_t kPacedPeriodNs = 1000000000 / 60;
constexpr double kRunSeconds = 4.0;

struct Size {
  int width;
  int height;
  // "Unpaced", the desktop changes faster than any contender takes frames
  // (a capture that waits for damage gets no more pictures than are drawn),
  // but no faster: the painter shares the X server with the contenders.
  std::int64_t unpacedPeriodNs;
};
constexpr Size kSizes[] = {
    {1280, 720, 1000000000 / 960}, {1920, 1080, 1000000000 / 480}, {3840, 2160, 1000000000 / 180}};

// One Xvfb per size, started at first use and kept for the run.
QuenlorTest::XvfbServer* Screen(benchmark::State& state, int width, int height) {
  static std::map<int, std::unique_ptr<QuenlorTest::XvfbServer>> servers;
  if (!QuenlorTest::XvfbServer::Installed()) {
    state.SkipWithError("Xvfb is not installed");
    return nullptr;
  }
  auto& server = servers[width];
  if (server == nullptr) {
    server = std::make_unique<QuenlorTest::XvfbServer>();
    std::string whyNot;
    if (!server->Start(width, height, whyNot)) {
      server.reset();
      state.SkipWithError(whyNot.c_str());
      return nullptr;
    }
  }
  return server.get();
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The CPU time (user and system) of a process or thread, from its stat file in /proc.
double CpuSecondsOf(const std::string& statPath) {
  std::FILE* file = std::fopen(statPath.c_str(), "r");
  if (file == nullptr) return 0.0;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  // After the command's closing parenthesis: the state, then utime and stime are fields 12 and 13.
  const char* rest = read ? std::strrchr(line, ')') : nullptr;
  if (rest == nullptr) return 0.0;
  unsigned long long user = 0, system = 0;
  if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2) return 0.0;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSecondsOf(pid_t process) { return CpuSecondsOf("/proc/" + std::to_string(process) + "/stat"); }

// The CPU time of each of this process's threads, by thread id.
std::map<std::string, double> ThreadCpuSeconds() {
  std::map<std::string, double> threads;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      threads[task->d_name] = CpuSecondsOf(std::string("/proc/self/task/") + task->d_name + "/stat");
    }
    closedir(tasks);
  }
  return threads;
}

// The most CPU one thread spent since `before`: one stream's busiest stage
// (the emulated encoder's libx264), which bounds its frames a second
// however well the other stages overlap it.
double BusiestThreadSeconds(const std::map<std::string, double>& before) {
  double busiest = 0;
  for (const auto& [thread, seconds] : ThreadCpuSeconds()) {
    const auto earlier = before.find(thread);
    busiest = std::max(busiest, seconds - (earlier != before.end() ? earlier->second : 0.0));
  }
  return busiest;
}

// What the X server spent while a contender ran: the share of a core it
// used, for it has one thread.
class XServerCpu {
 public:
  explicit XServerCpu(const QuenlorTest::XvfbServer& server)
      : process_(server.ProcessId()), before_(CpuSecondsOf(process_)), start_(MonotonicNanoseconds()) {}
  void Report(benchmark::State& state) const {
    const double wall = static_cast<double>(MonotonicNanoseconds() - start_) / 1e9;
    state.counters["xserver_cores"] = (CpuSecondsOf(process_) - before_) / wall;
  }

 private:
  pid_t process_;
  double before_;
  std::int64_t start_;
};

double ProcessCpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Access units with the time each was complete at the contender's output.
struct Output {
  std::vector<std::uint8_t> stream;
  std::vector<std::int64_t> arrivals;  // CLOCK_MONOTONIC ns, one per access unit
};

// Drawing-to-sink latency of every picture that reached the output, from
// the number each decoded frame shows (a repeated picture counts once).
void ReportLatency(benchmark::State& state, const Output& output, const AnimatedDesktop& desktop, int width) {
  std::vector<QuenlorTest::DecodedPicture> pictures;
  try {
    pictures = QuenlorTest::DecodeH264(output.stream);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::vector<double> latencies;
  long last = -1;
  for (std::size_t index = 0; index < pictures.size() && index < output.arrivals.size(); ++index) {
    const long number = QuenlorBench::ReadMarker(pictures[index].planes[0], width);
    if (number <= last) continue;
    last = number;
    const std::int64_t shown = desktop.ShownAt(number);
    if (shown != 0) latencies.push_back(static_cast<double>(output.arrivals[index] - shown) / 1e6);
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["latency_p50_ms"] = latencies[latencies.size() / 2];
  state.counters["latency_p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

void ReportCost(benchmark::State& state, double frames, double cpuSeconds, double wallSeconds, int encoders = 1) {
  state.counters["fps"] = frames / encoders / wallSeconds;
  state.counters["cpu_ms_per_frame"] = frames > 0 ? cpuSeconds * 1000.0 / frames : 0.0;
  state.counters["cores"] = cpuSeconds / wallSeconds;
}

// One encoder capturing the machine's first monitor, taking frames back to
// back or at 60 a second until `until`.
void CaptureUntil(Quenlor::Encoder& encoder, std::int64_t until, bool paced, std::string& failure,
                  std::int64_t& polls) {
  std::int64_t due = MonotonicNanoseconds();
  while (MonotonicNanoseconds() < until) {
    if (paced) {
      due += kPacedPeriodNs;
      const timespec wake{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    }
    ++polls;
    if (encoder.EncodeCapturedFrame() < 0) {
      failure = Narrow(encoder.LastError());
      return;
    }
  }
}

void BM_Quenlor_CaptureX11Desktop(benchmark::State& state, int sizeIndex, bool paced, int encoders) {
  const Size size = kSizes[sizeIndex];
  QuenlorTest::XvfbServer* screen = Screen(state, size.width, size.height);
  if (screen == nullptr) return;
  QuenlorEmulation::MachineDescription description = QuenlorEmulation::MachineDescription::Default();
  std::string whyNot;
  if (!QuenlorEmulation::ShowX11ScreenOnEveryMonitor(description, screen->DisplayName(), whyNot)) {
    state.SkipWithError(whyNot.c_str());
    return;
  }
  QuenlorEmulation::ScopedMachine machine(std::move(description));
  for (auto _ : state) {
    AnimatedDesktop desktop(screen->DisplayName(), size.width, size.height,
                            paced ? kPacedPeriodNs : size.unpacedPeriodNs);
    if (!desktop.Running()) {
      state.SkipWithError("the painter did not start");
      return;
    }
    std::vector<Output> outputs(static_cast<std::size_t>(encoders));
    std::vector<std::unique_ptr<Quenlor::Encoder>> streams;
    for (Output& output : outputs) {
      auto& encoder = streams.emplace_back(std::make_unique<Quenlor::Encoder>());
      encoder->Setup(
          size.width, size.height, kBitrate, kFps, 2.0f,
          [&output](std::vector<std::uint8_t> unit, std::int32_t length, Quenlor::Encoder::FrameType) {
            output.arrivals.push_back(MonotonicNanoseconds());
            output.stream.insert(output.stream.end(), unit.begin(), unit.begin() + length);
          },
          machine->MonitorHandle(0, 0));
      if (!encoder->IsNativeCaptureActive()) {
        state.SkipWithError("native capture is off");
        return;
      }
    }
    state.SetLabel(std::string(encoders > 1 ? "fps per encoder, " : "") + Narrow(streams[0]->CaptureBackend()) + ", " +
                   Narrow(streams[0]->EncoderName()));
    std::vector<std::string> failures(static_cast<std::size_t>(encoders));
    std::vector<std::int64_t> polls(static_cast<std::size_t>(encoders));
    const std::uint32_t paintedBefore = desktop.Painted();
    const double cpuBefore = ProcessCpuSeconds(RUSAGE_SELF);
    const std::map<std::string, double> threadsBefore = ThreadCpuSeconds();
    const XServerCpu server(*screen);
    const std::int64_t start = MonotonicNanoseconds();
    const std::int64_t until = start + static_cast<std::int64_t>(kRunSeconds * 1e9);
    std::vector<std::thread> threads;
    for (int index = 0; index < encoders; ++index) {
      threads.emplace_back(CaptureUntil, std::ref(*streams[index]), until, paced, std::ref(failures[index]),
                           std::ref(polls[index]));
    }
    // Read while every thread still runs: a thread's time goes with it.
    const timespec end{static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr);
    const double busiest = BusiestThreadSeconds(threadsBefore);
    for (std::thread& thread : threads) thread.join();
    server.Report(state);
    const double wall = static_cast<double>(MonotonicNanoseconds() - start) / 1e9;
    const double cpu = ProcessCpuSeconds(RUSAGE_SELF) - cpuBefore;
    for (const std::string& failure : failures) {
      if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
      }
    }
    double frames = 0;
    double slowest = 1e300;
    for (const Output& output : outputs) {
      frames += static_cast<double>(output.arrivals.size());
      slowest = std::min(slowest, static_cast<double>(output.arrivals.size()));
    }
    ReportCost(state, frames, cpu, wall, encoders);
    if (encoders == 1 && frames > 0) state.counters["busiest_thread_ms_per_frame"] = busiest * 1000.0 / frames;
    state.counters["desktop_fps"] = (desktop.Painted() - paintedBefore) / wall;
    state.counters["frames_per_poll"] = static_cast<double>(outputs[0].arrivals.size()) / static_cast<double>(polls[0]);
    if (encoders > 1) state.counters["slowest_fps"] = slowest / wall;
    ReportLatency(state, outputs[0], desktop, size.width);
  }
}

// The start of each access unit in an Annex B stream: a picture begins at
// the first parameter set, SEI or delimiter after a slice, or at a slice
// whose first macroblock is 0 after a slice.
std::vector<std::size_t> AccessUnitStarts(const std::vector<std::uint8_t>& stream) {
  std::vector<std::size_t> starts;
  bool sliceSeen = false;
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const std::size_t nal = i + 3;
    const std::size_t startCode = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
    const int type = stream[nal] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool firstSlice = slice && nal + 1 < stream.size() && (stream[nal + 1] & 0x80) != 0;
    if (starts.empty() || (sliceSeen && ((type >= 6 && type <= 9) || firstSlice))) {
      starts.push_back(startCode);
      sliceSeen = false;
    }
    if (slice) sliceSeen = true;
    i = nal;
  }
  return starts;
}

// One FFmpeg grabbing the screen and encoding it to a pipe.
struct FfmpegProcess {
  pid_t pid = 0;
  int output = -1;  // the read end of its standard output; -1 once it ended
  Output units;
  std::vector<std::pair<std::size_t, std::int64_t>> reads;  // stream length after each read, and when
  double cpuSeconds = 0;
};

// `threads` 0: FFmpeg's default.
bool StartFfmpeg(const Size& size, const std::string& display, bool paced, int threads, FfmpegProcess& process) {
  const std::string videoSize = std::to_string(size.width) + "x" + std::to_string(size.height);
  // Unpaced, x11grab is asked for more frames a second than it can take.
  std::vector<std::string> arguments{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab",
                                     "-draw_mouse", "0", "-framerate", paced ? "60" : "1000", "-video_size", videoSize,
                                     "-i", display, "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                                     "-b:v", "8M", "-maxrate", "8M", "-bufsize", "8M", "-g", "120", "-bf", "0",
                                     "-pix_fmt", "yuv420p",
                                     // Each grabbed picture once: no frames duplicated to fill time stamps.
                                     "-fps_mode", "passthrough",
                                     // Rate control at 60 a second, as Quenlor's: unpaced, x264 would
                                     // otherwise budget -framerate's 1000 pictures a second, 8 kbit
                                     // each, and code a 1080p screen as flat grey with no marker to read.
                                     "-x264-params", "fps=60"};
  if (threads > 0) arguments.insert(arguments.end(), {"-threads", std::to_string(threads)});
  arguments.insert(arguments.end(), {"-flush_packets", "1", "-f", "h264", "pipe:1"});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const int spawned = posix_spawnp(&process.pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return false;
  }
  process.output = pipeFds[0];
  return true;
}

// When each access unit was complete: when the read that brought its last byte was.
void DateAccessUnits(FfmpegProcess& process) {
  const std::vector<std::size_t> starts = AccessUnitStarts(process.units.stream);
  std::size_t read = 0;
  for (std::size_t unit = 0; unit < starts.size(); ++unit) {
    const std::size_t end = unit + 1 < starts.size() ? starts[unit + 1] : process.units.stream.size();
    while (read < process.reads.size() && process.reads[read].first < end) ++read;
    process.units.arrivals.push_back(read < process.reads.size() ? process.reads[read].second
                                                                 : process.reads.back().second);
  }
}

// `instances` FFmpegs at once on the same screen, as separate processes
// (the peer of several encoders in one process); `threads` 0: FFmpeg's default.
void BM_Peer_FfmpegX11grabLibx264(benchmark::State& state, int sizeIndex, bool paced, int threads,
                                  int instances = 1) {
  const Size size = kSizes[sizeIndex];
  QuenlorTest::XvfbServer* screen = Screen(state, size.width, size.height);
  if (screen == nullptr) return;
  for (auto _ : state) {
    AnimatedDesktop desktop(screen->DisplayName(), size.width, size.height,
                            paced ? kPacedPeriodNs : size.unpacedPeriodNs);
    std::vector<FfmpegProcess> processes(static_cast<std::size_t>(instances));
    for (FfmpegProcess& process : processes) {
      if (!StartFfmpeg(size, screen->DisplayName(), paced, threads, process)) {
        state.SkipWithError("ffmpeg did not start (apt-get install ffmpeg)");
        for (FfmpegProcess& started : processes) {
          if (started.output < 0) continue;
          kill(started.pid, SIGKILL);
          close(started.output);
          waitpid(started.pid, nullptr, 0);
        }
        return;
      }
    }
    // Timed from the first bytes of the last to start: FFmpeg's start is not the steady state.
    std::int64_t start = 0;
    std::int64_t until = 0;
    std::size_t begun = 0;
    std::size_t open = processes.size();
    std::uint8_t buffer[1 << 16];
    bool signalled = false;
    std::optional<XServerCpu> server;
    while (open > 0) {
      std::vector<pollfd> waits;
      for (const FfmpegProcess& process : processes) waits.push_back({process.output, POLLIN, 0});
      if (poll(waits.data(), waits.size(), -1) < 0) continue;
      for (std::size_t index = 0; index < processes.size(); ++index) {
        FfmpegProcess& process = processes[index];
        if (process.output < 0 || waits[index].revents == 0) continue;
        const ssize_t got = read(process.output, buffer, sizeof buffer);
        if (got <= 0) {
          close(process.output);
          process.output = -1;
          --open;
          continue;
        }
        const std::int64_t now = MonotonicNanoseconds();
        if (process.reads.empty() && ++begun == processes.size()) {
          start = now;
          until = start + static_cast<std::int64_t>(kRunSeconds * 1e9);
          server.emplace(*screen);
        }
        process.units.stream.insert(process.units.stream.end(), buffer, buffer + got);
        process.reads.emplace_back(process.units.stream.size(), now);
      }
      if (!signalled && start != 0 && MonotonicNanoseconds() >= until) {
        if (server) server->Report(state);
        for (const FfmpegProcess& process : processes) kill(process.pid, SIGINT);
        signalled = true;
      }
    }
    if (start == 0) {
      for (const FfmpegProcess& process : processes) waitpid(process.pid, nullptr, 0);
      state.SkipWithError("an ffmpeg ended without output");
      return;
    }
    double frames = 0;
    double slowest = 1e300;
    double cpu = 0;
    double allUnits = 0;
    for (FfmpegProcess& process : processes) {
      rusage usage{};
      wait4(process.pid, nullptr, 0, &usage);
      cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      DateAccessUnits(process);
      allUnits += static_cast<double>(process.units.arrivals.size());
      // Frames counted while timed; FFmpeg's whole CPU time over all its frames.
      double timed = 0;
      for (const std::int64_t arrival : process.units.arrivals) timed += arrival >= start && arrival <= until ? 1 : 0;
      frames += timed;
      slowest = std::min(slowest, timed);
    }
    const double wall = static_cast<double>(until - start) / 1e9;
    std::int64_t last = start;
    for (const FfmpegProcess& process : processes) {
      if (!process.reads.empty()) last = std::max(last, process.reads.back().second);
    }
    ReportCost(state, frames, 0.0, wall, instances);
    state.counters["cpu_ms_per_frame"] = allUnits > 0 ? cpu * 1000.0 / allUnits : 0.0;
    state.counters["cores"] = cpu / (static_cast<double>(last - start) / 1e9);
    if (instances > 1) state.counters["slowest_fps"] = slowest / wall;
    state.SetLabel(std::string(instances > 1 ? "fps per process, " : "") +
                   (threads > 0 ? "-threads " + std::to_string(threads) : "default threads"));
    ReportLatency(state, processes[0].units, desktop, size.width);
  }
}

// Each round: at every size, paced and not, Quenlor with one encoder and
// FFmpeg with one thread and with its default; then, at 1080p, Quenlor with
// two to six encoders in one process and six one-thread FFmpegs.
std::vector<QuenlorBench::RoundCase> Cases() {
  std::vector<QuenlorBench::RoundCase> cases;
  const auto name = [](const char* function, int size, int paced, const char* last, int value) {
    return std::string(function) + "/size:" + std::to_string(size) + "/paced:" + std::to_string(paced) + "/" + last +
           ":" + std::to_string(value);
  };
  for (int paced = 0; paced <= 1; ++paced) {
    for (int size = 0; size < 3; ++size) {
      cases.push_back({name("BM_Quenlor_CaptureX11Desktop", size, paced, "encoders", 1),
                       [=](benchmark::State& state) { BM_Quenlor_CaptureX11Desktop(state, size, paced != 0, 1); }});
      for (const int threads : {1, 0}) {
        cases.push_back(
            {name("BM_Peer_FfmpegX11grabLibx264", size, paced, "threads", threads),
             [=](benchmark::State& state) { BM_Peer_FfmpegX11grabLibx264(state, size, paced != 0, threads); }});
      }
    }
  }
  for (int paced = 0; paced <= 1; ++paced) {
    for (int encoders = 2; encoders <= 6; ++encoders) {
      cases.push_back({name("BM_Quenlor_CaptureX11Desktop", 1, paced, "encoders", encoders),
                       [=](benchmark::State& state) { BM_Quenlor_CaptureX11Desktop(state, 1, paced != 0, encoders); }});
    }
    // What the machine itself loses with six streams: six FFmpegs at once.
    cases.push_back({name("BM_Peer_FfmpegX11grabLibx264", 1, paced, "threads", 1) + "/processes:6",
                     [=](benchmark::State& state) { BM_Peer_FfmpegX11grabLibx264(state, 1, paced != 0, 1, 6); }});
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == QuenlorBench::kPainterFlag) {
    return QuenlorBench::RunPainter(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoll(argv[5]),
                                    std::atoi(argv[6]));
  }
  QuenlorBench::RegisterInRounds(Cases());
  return QuenlorBench::RunInRounds(argc, argv);
}
