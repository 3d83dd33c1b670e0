// Reading a 1080p X screen (an Xvfb of the benchmark's own): the X11
// desktop's MIT-SHM capture into BGRA against plain XShmGetImage (the peer:
// the least a reader of the screen must pay) and Xlib XGetImage through the
// socket; what a poll of a static screen and a cursor read cost; and the
// whole Desktop Duplication poll of a monitor showing that screen, from the
// change to the processed BGRA texture with the cursor painted in, and for a
// still screen. Wall time: most of the work is the X server's.
#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/BenchGpu.h"
#include "capture/DesktopDuplicationCapture.h"
#include "emulation/desktop/MonitorDesktop.h"
#include "emulation/desktop/X11Desktop.h"
#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would clobber names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using QuenlorEmulation::X11Desktop;
using QuenlorNative::ComPtr;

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

void BM_Peer_XShmGetImage(benchmark::State& state) {
  if (ServerDisplay().empty()) {
    state.SkipWithError("no Xvfb could be started");
    return;
  }
  Display* display = XOpenDisplay(ServerDisplay().c_str());
  if (display == nullptr) {
    state.SkipWithError("cannot open the display");
    return;
  }
  const int screen = DefaultScreen(display);
  XShmSegmentInfo segment{};
  XImage* image =
      XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                      ZPixmap, nullptr, &segment, kWidth, kHeight);
  segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(display, &segment);
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);
  for (auto _ : state) {
    XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
    benchmark::DoNotOptimize(image->data);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
  XShmDetach(display, &segment);
  XSync(display, False);
  image->data = nullptr;
  XDestroyImage(image);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
}
BENCHMARK(BM_Peer_XShmGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// A machine whose one GPU drives a monitor showing the benchmark's X screen.
QuenlorEmulation::MachineDescription X11Machine(std::string& whyNot) {
  QuenlorEmulation::MonitorDescription monitor;
  monitor.deviceName = L"\\\\.\\DISPLAY1";
  QuenlorEmulation::MachineDescription machine = QuenlorBench::MachineWithBenchGpu(monitor);
  QuenlorEmulation::ShowX11ScreenOnEveryMonitor(machine, ServerDisplay(), whyNot);
  return machine;
}

// With `changing`, each poll follows a small drawing on the screen (from a
// connection of its own, as an application draws), so each one is a new
// frame: the screen read, copied into the frame texture and the cursor drawn.
void DuplicationPoll(benchmark::State& state, bool changing) {
  if (ServerDisplay().empty()) {
    state.SkipWithError("no Xvfb could be started");
    return;
  }
  std::string whyNot;
  QuenlorEmulation::ScopedMachine machine(X11Machine(whyNot));
  if (!whyNot.empty()) {
    state.SkipWithError(whyNot.c_str());
    return;
  }
  // Manual: no once-a-second re-delivery of the still screen.
  machine->Clock().Set(1'000'000);
  Display* painter = XOpenDisplay(ServerDisplay().c_str());
  const Window root = DefaultRootWindow(painter);
  GC gc = XCreateGC(painter, root, 0, nullptr);
  {
    ComPtr<ID3D11Device> device = QuenlorBench::CreateBenchDevice();
    QuenlorNative::DesktopDuplicationCapture capture;
    if (FAILED(capture.Initialize(device.Get(), machine->MonitorHandle(0, 0)))) {
      state.SkipWithError("Initialize failed");
    } else {
      std::uint32_t width = 0;
      std::uint32_t height = 0;
      ComPtr<ID3D11Texture2D> first;
      capture.TryGetNextFrame(first.GetAddressOf(), &width, &height);
      unsigned long colour = 0x102030;
      for (auto _ : state) {
        if (changing) {
          XSetForeground(painter, gc, colour ^= 0x00ff00);
          XFillRectangle(painter, root, gc, 100, 100, 64, 64);
          XSync(painter, False);
        }
        ComPtr<ID3D11Texture2D> texture;
        const HRESULT hr = capture.TryGetNextFrame(texture.GetAddressOf(), &width, &height);
        if (hr != (changing ? S_OK : S_FALSE)) {
          state.SkipWithError("unexpected poll result");
          break;
        }
        benchmark::DoNotOptimize(texture.Get());
      }
    }
  }
  XFreeGC(painter, gc);
  XCloseDisplay(painter);
}

void BM_Quenlor_X11DuplicationChangedFrame1080p(benchmark::State& state) { DuplicationPoll(state, true); }
BENCHMARK(BM_Quenlor_X11DuplicationChangedFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Quenlor_X11DuplicationStaticPoll(benchmark::State& state) { DuplicationPoll(state, false); }
BENCHMARK(BM_Quenlor_X11DuplicationStaticPoll)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
