// One encoder per thread is legal use: threads that start Media Foundation,
// find the machine and encode at the same time must not race (run under the
// build's ThreadSanitizer option to see it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr int kThreads = 4;
constexpr int kFrames = 6;

struct ThreadRun {
  int width = 0;
  HRESULT setup = E_FAIL;
  std::vector<HRESULT> results;
  std::vector<std::uint8_t> stream;
};

void EncodeOnThisThread(ThreadRun& run) {
  const int height = 64;
  MediaFoundationH264Encoder engine;
  run.setup = engine.Initialize(run.width, height, 500000, 30, 1, nullptr);
  if (FAILED(run.setup)) return;
  for (int index = 0; index < kFrames; ++index) {
    const Quenlor::BgraBitmap bitmap = DesktopBitmap(run.width, height, index);
    std::vector<EncodedFrame> frames;
    run.results.push_back(engine.EncodeBgra(const_cast<Quenlor::BgraBitmap&>(bitmap).Pixels(), run.width * 4, frames));
    for (const EncodedFrame& frame : frames) run.stream.insert(run.stream.end(), frame.data.begin(), frame.data.end());
  }
}

void RunEncodersTogether() {
  std::vector<ThreadRun> runs(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    runs[thread].width = 64 + 16 * thread;
    threads.emplace_back(EncodeOnThisThread, std::ref(runs[thread]));
  }
  for (std::thread& thread : threads) thread.join();
  for (const ThreadRun& run : runs) {
    ASSERT_EQ(run.setup, S_OK) << run.width;
    EXPECT_EQ(run.results, std::vector<HRESULT>(kFrames, S_OK)) << run.width;
    // A hardware encoder may still hold its last picture.
    const auto pictures = DecodeH264(run.stream);
    ASSERT_GE(pictures.size(), static_cast<std::size_t>(kFrames - 1)) << run.width;
    ASSERT_LE(pictures.size(), static_cast<std::size_t>(kFrames)) << run.width;
    EXPECT_EQ(pictures.front().width, run.width);
  }
}

// No machine installed: the threads build the default machine between them.
TEST(ConcurrentEncodersTest, OneEncoderPerThreadOnTheDefaultMachine) { RunEncodersTogether(); }

struct GpuRun {
  int width = 0;
  int frames = 0;
  HRESULT setup = E_FAIL;
  int failedFrames = 0;
  std::vector<std::uint8_t> stream;
  std::wstring state;
};

// Two pictures in turn, so that every frame changes.
void EncodeOnTheGpu(GpuRun& run) {
  const int height = 128;  // four bands of rows per blit
  const Quenlor::BgraBitmap pictures[] = {DesktopBitmap(run.width, height, 0), DesktopBitmap(run.width, height, 1)};
  MediaFoundationH264Encoder engine;
  run.setup = engine.Initialize(run.width, height, 500000, 30, 10, nullptr);
  if (FAILED(run.setup)) return;
  for (int index = 0; index < run.frames; ++index) {
    std::vector<EncodedFrame> frames;
    auto& picture = const_cast<Quenlor::BgraBitmap&>(pictures[index % 2]);
    if (engine.EncodeBgra(picture.Pixels(), run.width * 4, frames) != S_OK) ++run.failedFrames;
    for (const EncodedFrame& frame : frames) run.stream.insert(run.stream.end(), frame.data.begin(), frame.data.end());
  }
  run.state = engine.DiagnosticState();
}

// Encoders on their own threads convert on the GPU at the same time, and the
// emulated video processor's workers serve all of their blits together. A
// short run here; QUENLOR_CONCURRENT_GPU_FRAMES=10000 makes it a long one.
TEST(ConcurrentEncodersTest, ThreeGpuEncodersOnThreeThreadsRunManyFrames) {
  const char* longRun = std::getenv("QUENLOR_CONCURRENT_GPU_FRAMES");
  const int frames = longRun != nullptr ? std::atoi(longRun) : 300;
  ScopedMachine machine(MachineDescription::Default());
  std::vector<GpuRun> runs(3);
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < runs.size(); ++thread) {
    runs[thread].width = 160 + 32 * static_cast<int>(thread);
    runs[thread].frames = frames;
    threads.emplace_back(EncodeOnTheGpu, std::ref(runs[thread]));
  }
  for (std::thread& thread : threads) thread.join();
  const std::wstring allOnTheGpu = L", gpuFrames=" + std::to_wstring(frames) + L", cpuFrames=0,";
  for (const GpuRun& run : runs) {
    ASSERT_EQ(run.setup, S_OK) << run.width;
    EXPECT_EQ(run.failedFrames, 0) << run.width;
    EXPECT_NE(run.state.find(allOnTheGpu), std::wstring::npos) << run.width;
    const auto pictures = DecodeH264(run.stream);
    ASSERT_GE(pictures.size(), static_cast<std::size_t>(frames - 1)) << run.width;
    EXPECT_EQ(pictures.back().width, run.width);
  }
}

TEST(ConcurrentEncodersTest, OneEncoderPerThreadOnAnInstalledSoftwareMachine) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  RunEncodersTogether();
  EXPECT_EQ(machine->MediaFoundationStarts(), 0);
}

}  // namespace
