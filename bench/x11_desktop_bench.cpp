// Reading a 1080p X screen (an Xvfb of the benchmark's own): the X11
// desktop's MIT-SHM capture into BGRA against plain Xlib XGetImage through
// the socket, and what a poll of a static screen and a cursor read cost.
// Wall time: most of the work is the X server's.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>
#include <vector>

#include "emulation/desktop/X11Desktop.h"
#include "tests/support/XvfbServer.h"

namespace {

using QuenlorEmulation::X11Desktop;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One server for the whole run; empty when none could be started.
const std::string& ServerDisplay() {
  static QuenlorTest::XvfbServer server;
  static const std::string name = [] {
    std::string whyNot;
    return QuenlorTest::XvfbServer::Installed() && server.Start(kWidth, kHeight, whyNot) ? server.DisplayName()
                                                                                          : std::string();
  }();
  return name;
}

std::unique_ptr<X11Desktop> OpenDesktop(benchmark::State& state) {
  if (ServerDisplay().empty()) {
    state.SkipWithError("no Xvfb could be started");
    return nullptr;
  }
  std::string whyNot;
  auto desktop = X11Desktop::Open(ServerDisplay(), whyNot);
  if (desktop == nullptr) state.SkipWithError(whyNot.c_str());
  return desktop;
}

void BM_Quenlor_X11CaptureBgra(benchmark::State& state) {
  auto desktop = OpenDesktop(state);
  if (desktop == nullptr) return;
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    if (!desktop->Capture(pixels.data(), std::size_t{kWidth} * 4)) state.SkipWithError("the capture failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_Quenlor_X11CaptureBgra)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_XlibGetImage(benchmark::State& state) {
  if (ServerDisplay().empty()) {
    state.SkipWithError("no Xvfb could be started");
    return;
  }
  Display* display = XOpenDisplay(ServerDisplay().c_str());
  if (display == nullptr) {
    state.SkipWithError("cannot open the display");
    return;
  }
  for (auto _ : state) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    benchmark::DoNotOptimize(image->data);
    XDestroyImage(image);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
  XCloseDisplay(display);
}
BENCHMARK(BM_Peer_XlibGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Quenlor_X11PollStaticScreen(benchmark::State& state) {
  auto desktop = OpenDesktop(state);
  if (desktop == nullptr) return;
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  desktop->Capture(pixels.data(), std::size_t{kWidth} * 4);
  for (auto _ : state) {
    if (desktop->Changed()) state.SkipWithError("the static screen changed");
  }
}
BENCHMARK(BM_Quenlor_X11PollStaticScreen)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Quenlor_X11ReadCursor(benchmark::State& state) {
  auto desktop = OpenDesktop(state);
  if (desktop == nullptr) return;
  for (auto _ : state) benchmark::DoNotOptimize(desktop->Cursor());
}
BENCHMARK(BM_Quenlor_X11ReadCursor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
