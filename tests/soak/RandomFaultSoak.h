// The random-fault soak: a bitmap stream and a capture stream on one
// emulated machine, with faults injected at random into the calls of both
// roads and user events (desktop changes, mode changes, GPU resets, pointer
// moves, forced key frames) in between. It checks what must hold however
// the faults fall and measures memory and stalls.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace QuenlorSoak {

struct SoakSettings {
  std::uint64_t iterations = 0;  // one bitmap and one capture poll each; 0: until `seconds` have passed
  double seconds = 0;
  std::uint32_t seed = 1;
  int width = 128;
  int height = 96;
};

struct SoakFigures {
  std::uint64_t iterations = 0;
  std::uint64_t bitmapCalls = 0;
  std::uint64_t capturePolls = 0;
  std::uint64_t bitmapFrames = 0;  // access units delivered
  std::uint64_t captureFrames = 0;
  std::uint64_t failedCalls = 0;
  std::uint64_t failuresWithoutText = 0;  // a failing call whose last error was empty
  std::uint64_t decodeErrors = 0;
  std::uint64_t faultsInjected = 0;
  std::uint64_t faultsFired = 0;
  std::uint64_t gpuResets = 0;
  std::uint64_t modeChanges = 0;
  std::uint64_t setupsAgain = 0;  // streams set up again after they ended on the software encoder
  std::uint64_t machineProblems = 0;
  std::uint64_t liveDevicesAfterDispose = 0;
  // The longest time, by the machine's clock, that capture stayed off while
  // a hardware encoder streamed, and the longest run of polls that brought
  // no picture although the desktop had changed.
  std::uint64_t longestCaptureOffMs = 0;
  std::uint64_t longestCaptureStallPolls = 0;
  std::uint64_t bitmapPendingSurfacesAtEnd = 0;
  std::uint64_t capturePendingSurfacesAtEnd = 0;
  double longestCallMs = 0;
  std::uint64_t callsOver100Ms = 0;
  double wallSeconds = 0;
  std::uint64_t rssStartKb = 0;
  std::uint64_t rssAfterWarmUpKb = 0;  // after a tenth of the run
  std::uint64_t rssPeakKb = 0;
  std::uint64_t rssEndKb = 0;
};

SoakFigures RunRandomFaultSoak(const SoakSettings& settings);

// What must hold: every failing call explains itself, every picture decodes,
// the machine saw no misuse, nothing outlives Dispose, capture heals and
// does not stall for good.
bool SoakHeld(const SoakFigures& figures);

void PrintSoakFigures(const SoakFigures& figures, std::ostream& out);

}  // namespace QuenlorSoak
