// One encoder per thread is legal use: threads that start Media Foundation,
// find the machine and encode at the same time must not race (run under the
// build's ThreadSanitizer option to see it).
#include <gtest/gtest.h>

#include <optional>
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
    run.results.push_back(
        engine.EncodeBgra(const_cast<Quenlor::BgraBitmap&>(bitmap).Pixels(), run.width * 4, frames));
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

TEST(ConcurrentEncodersTest, OneEncoderPerThreadOnAnInstalledSoftwareMachine) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  RunEncodersTogether();
  EXPECT_EQ(machine->MediaFoundationStarts(), 0);
}

}  // namespace
