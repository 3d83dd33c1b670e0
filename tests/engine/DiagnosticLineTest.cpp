// The whole diagnostic line in known states: every key in its place with its
// own value, and the counters of a new stream back at zero.
#include <gtest/gtest.h>

#include "emulation/machine/NamedMachines.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::FindNamedMachine;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr LUID kGpu{0x5A5A, 0};

// Encodes `count` frames; returns the bytes delivered.
std::size_t EncodeFrames(MediaFoundationH264Encoder& engine, int width, int height, int count) {
  std::vector<EncodedFrame> frames;
  for (int index = 0; index < count; ++index) {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(width, height, index);
    EXPECT_EQ(engine.EncodeBgra(bitmap.Pixels(), bitmap.Stride(), frames), S_OK) << index;
  }
  std::size_t bytes = 0;
  for (const EncodedFrame& frame : frames) bytes += frame.data.size();
  return bytes;
}

TEST(DiagnosticLineTest, BeforeAnyTransform) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  MediaFoundationH264Encoder engine;
  EXPECT_EQ(
      engine.DiagnosticState(),
      L"mode=sync, adapter=none, vendorId=0x0, deviceId=0x0, featureLevel=0x0, deviceRemovedReason=0x1, "
      L"rateControl=encoder-default, averageBitrate=0, peakBitrate=0, encodeCalls=0, submitted=0, "
      L"outputs=0, outputBytes=0, conversion=cpu, gpuAttempts=0, gpuFrames=0, cpuFrames=0, gpuFallbacks=0, "
      L"hdrSource=no, hdrToneMap=off, hdrCurve=none, sdrWhiteNits=80, hdrPeakNits=1000, captureFormat=0, "
      L"duplicationApi=none, capture=legacy, captureSize=0x0, encodeSize=0x0, capturePolls=0, "
      L"captureFrames=0, captureEmpty=0, captureRestarts=0, processInput=0, notAccepting=0, processOutput=0, needMoreInput=0, "
      L"streamChanges=0, events=0, needInputEvents=0, haveOutputEvents=0, pendingInput=0, "
      L"pendingSurfaces=0, noInputTicks=0, droppedFrames=0, nativeFailureEvents=0, nativeFailureKinds=0, gpuInit=0x1, "
      L"gpuLast=0x0, captureInit=0x1, wgcInit=0x1, duplicationInit=0x1, captureLast=0x0, "
      L"rateControlLast=0x1, lastInput=0x0, lastOutput=0x0");
}

TEST(DiagnosticLineTest, AsynchronousHardwareEncoderAfterThreeFrames) {
  ScopedMachine machine(MachineWith({GpuAdapter(L"Line GPU", kGpu)}, {HardwareEncoder(L"Line Encoder", kGpu)}));
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(96, 64, 3000000, 30, 0, nullptr), S_OK);
  const std::size_t bytes = EncodeFrames(engine, 96, 64, 3);
  // One request at the start and one after each input; one output event each.
  EXPECT_EQ(
      engine.DiagnosticState(),
      L"mode=async, adapter=Line GPU, vendorId=0x10DE, deviceId=0x2204, featureLevel=0x0, "
      L"deviceRemovedReason=0x1, rateControl=peak-constrained-vbr, averageBitrate=1500000, "
      L"peakBitrate=3000000, encodeCalls=3, submitted=3, outputs=3, outputBytes=" +
          std::to_wstring(bytes) +
          L", conversion=cpu, "
          L"gpuAttempts=0, gpuFrames=0, cpuFrames=3, gpuFallbacks=0, hdrSource=no, hdrToneMap=off, "
          L"hdrCurve=none, sdrWhiteNits=80, hdrPeakNits=1000, captureFormat=0, duplicationApi=none, "
          L"capture=legacy, captureSize=0x0, encodeSize=96x64, capturePolls=0, captureFrames=0, captureEmpty=0, captureRestarts=0, "
          L"processInput=3, notAccepting=0, processOutput=3, needMoreInput=0, streamChanges=0, events=7, "
          L"needInputEvents=4, haveOutputEvents=3, pendingInput=1, pendingSurfaces=0, noInputTicks=0, droppedFrames=0, "
          L"nativeFailureEvents=0, nativeFailureKinds=0, gpuInit=0x1, gpuLast=0x0, captureInit=0x1, "
          L"wgcInit=0x1, duplicationInit=0x1, captureLast=0x0, rateControlLast=0x0, lastInput=0x0, "
          L"lastOutput=0x0");
}

TEST(DiagnosticLineTest, SynchronousSoftwareEncoderAfterARefusalAndThenANewStream) {
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(128, 96, 1000000, 25, 2, nullptr), S_OK);
  machine->Faults().Fail("IMFTransform::ProcessInput", MF_E_NOTACCEPTING).Times(1);
  const std::size_t bytes = EncodeFrames(engine, 128, 96, 4);
  // Each frame: one output and one "need more input"; the refused input adds
  // a drain that finds nothing, and the sample is offered once more. The
  // failure is that no hardware encoder exists.
  EXPECT_EQ(
      engine.DiagnosticState(),
      L"mode=sync, adapter=none, vendorId=0x0, deviceId=0x0, featureLevel=0x0, deviceRemovedReason=0x1, "
      L"rateControl=peak-constrained-vbr, averageBitrate=500000, peakBitrate=1000000, encodeCalls=4, "
      L"submitted=4, outputs=4, outputBytes=" +
          std::to_wstring(bytes) +
          L", conversion=cpu, gpuAttempts=0, gpuFrames=0, cpuFrames=4, "
          L"gpuFallbacks=0, hdrSource=no, hdrToneMap=off, hdrCurve=none, sdrWhiteNits=80, hdrPeakNits=1000, "
          L"captureFormat=0, duplicationApi=none, capture=legacy, captureSize=0x0, encodeSize=128x96, "
          L"capturePolls=0, captureFrames=0, captureEmpty=0, captureRestarts=0, processInput=5, notAccepting=1, processOutput=9, "
          L"needMoreInput=5, streamChanges=0, events=0, needInputEvents=0, haveOutputEvents=0, pendingInput=0, "
          L"pendingSurfaces=0, noInputTicks=0, droppedFrames=0, nativeFailureEvents=1, nativeFailureKinds=1, gpuInit=0x1, "
          L"gpuLast=0x0, captureInit=0x1, wgcInit=0x1, duplicationInit=0x1, captureLast=0x0, "
          L"rateControlLast=0x0, lastInput=0x0, lastOutput=0xC00D6D72");
  // A failed input stays the last input result until the stream starts again.
  machine->Faults().Fail("IMFTransform::ProcessInput", E_FAIL).Times(1);
  Quenlor::BgraBitmap bitmap = DesktopBitmap(128, 96, 4);
  std::vector<EncodedFrame> frames;
  EXPECT_EQ(engine.EncodeBgra(bitmap.Pixels(), bitmap.Stride(), frames), E_FAIL);
  EXPECT_TRUE(Contains(engine.DiagnosticState(), L", lastInput=0x80004005, ")) << engine.DiagnosticState();
  // A new stream starts every counter and last result again; the set-up
  // results stay those of the new set-up.
  ASSERT_EQ(engine.Initialize(64, 32, 1000000, 25, 2, nullptr), S_OK);
  EXPECT_EQ(
      engine.DiagnosticState(),
      L"mode=sync, adapter=none, vendorId=0x0, deviceId=0x0, featureLevel=0x0, deviceRemovedReason=0x1, "
      L"rateControl=peak-constrained-vbr, averageBitrate=500000, peakBitrate=1000000, encodeCalls=0, "
      L"submitted=0, outputs=0, outputBytes=0, conversion=cpu, gpuAttempts=0, gpuFrames=0, cpuFrames=0, "
      L"gpuFallbacks=0, hdrSource=no, hdrToneMap=off, hdrCurve=none, sdrWhiteNits=80, hdrPeakNits=1000, "
      L"captureFormat=0, duplicationApi=none, capture=legacy, captureSize=0x0, encodeSize=64x32, "
      L"capturePolls=0, captureFrames=0, captureEmpty=0, captureRestarts=0, processInput=0, notAccepting=0, processOutput=0, "
      L"needMoreInput=0, streamChanges=0, events=0, needInputEvents=0, haveOutputEvents=0, pendingInput=0, "
      L"pendingSurfaces=0, noInputTicks=0, droppedFrames=0, nativeFailureEvents=1, nativeFailureKinds=1, gpuInit=0x1, "
      L"gpuLast=0x0, captureInit=0x1, wgcInit=0x1, duplicationInit=0x1, captureLast=0x0, "
      L"rateControlLast=0x0, lastInput=0x0, lastOutput=0x0");
}

// The GPU path moves the counters the software stream cannot: events, GPU
// frames and a fallback, a stream change. A new stream starts all of them again.
TEST(DiagnosticLineTest, HardwareStreamWithAFallbackAndAStreamChangeThenANewStream) {
  MachineDescription description = *FindNamedMachine("default");
  description.encoders.front().behaviour.streamChangeBeforeOutputs = {1};
  ScopedMachine machine(description);
  MediaFoundationH264Encoder engine;
  ASSERT_EQ(engine.Initialize(96, 64, 3000000, 30, 0, nullptr), S_OK);
  std::size_t bytes = EncodeFrames(engine, 96, 64, 2);
  machine->Faults().Fail("ID3D11VideoContext::VideoProcessorBlt", E_FAIL).Times(1);
  bytes += EncodeFrames(engine, 96, 64, 2);
  // Two frames on the GPU, then a failed blit sends the third and every later
  // one through memory; each picture comes back in its own call, and its
  // surface with it.
  EXPECT_EQ(
      engine.DiagnosticState(),
      L"mode=async, adapter=Quenlor Virtual Discrete GPU, vendorId=0x10DE, deviceId=0x2704, "
      L"featureLevel=0xB100, deviceRemovedReason=0x0, rateControl=peak-constrained-vbr, "
      L"averageBitrate=1500000, peakBitrate=3000000, encodeCalls=4, submitted=4, outputs=4, outputBytes=" +
          std::to_wstring(bytes) +
          L", conversion=cpu, "
          L"gpuAttempts=3, gpuFrames=2, cpuFrames=2, gpuFallbacks=1, hdrSource=no, hdrToneMap=off, "
          L"hdrCurve=none, sdrWhiteNits=80, hdrPeakNits=1000, captureFormat=0, duplicationApi=none, "
          L"capture=legacy, captureSize=0x0, encodeSize=96x64, capturePolls=0, captureFrames=0, captureEmpty=0, captureRestarts=0, "
          L"processInput=4, notAccepting=0, processOutput=5, needMoreInput=0, streamChanges=1, events=10, "
          L"needInputEvents=5, haveOutputEvents=5, pendingInput=1, pendingSurfaces=0, noInputTicks=0, droppedFrames=0, "
          L"nativeFailureEvents=2, nativeFailureKinds=2, gpuInit=0x0, gpuLast=0x80004005, captureInit=0x1, "
          L"wgcInit=0x1, duplicationInit=0x1, captureLast=0x0, rateControlLast=0x0, lastInput=0x0, "
          L"lastOutput=0x0");
  ASSERT_EQ(engine.Initialize(64, 32, 3000000, 30, 0, nullptr), S_OK);
  EXPECT_EQ(
      engine.DiagnosticState(),
      L"mode=async, adapter=Quenlor Virtual Discrete GPU, vendorId=0x10DE, deviceId=0x2704, "
      L"featureLevel=0xB100, deviceRemovedReason=0x0, rateControl=peak-constrained-vbr, "
      L"averageBitrate=1500000, peakBitrate=3000000, encodeCalls=0, submitted=0, outputs=0, outputBytes=0, "
      L"conversion=gpu, gpuAttempts=0, gpuFrames=0, cpuFrames=0, gpuFallbacks=0, hdrSource=no, "
      L"hdrToneMap=off, hdrCurve=none, sdrWhiteNits=80, hdrPeakNits=1000, captureFormat=0, "
      L"duplicationApi=none, capture=legacy, captureSize=0x0, encodeSize=64x32, capturePolls=0, "
      L"captureFrames=0, captureEmpty=0, captureRestarts=0, processInput=0, notAccepting=0, processOutput=0, needMoreInput=0, "
      L"streamChanges=0, events=0, needInputEvents=0, haveOutputEvents=0, pendingInput=0, "
      L"pendingSurfaces=0, noInputTicks=0, droppedFrames=0, nativeFailureEvents=0, nativeFailureKinds=0, gpuInit=0x0, "
      L"gpuLast=0x0, captureInit=0x1, wgcInit=0x1, duplicationInit=0x1, captureLast=0x0, "
      L"rateControlLast=0x0, lastInput=0x0, lastOutput=0x0");
}

}  // namespace
