// What the native-capture tests share: a desktop PC with a small monitor
// whose desktop stands still until a test changes it, and a host that sets
// the encoder up for that monitor and reads its diagnostic line.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "emulation/machine/VirtualMachine.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "facade/Encoder.h"
#include "tests/support/Machines.h"

namespace QuenlorTest {

inline constexpr int kCaptureWidth = 320;
inline constexpr int kCaptureHeight = 240;
inline constexpr std::uint64_t kCaptureFrameDuration = 333333;  // 30 frames per second in 100 ns units

// Windows 10 1809: Desktop Duplication, but no Windows Graphics Capture yet.
inline constexpr std::uint32_t kBuildWithoutGraphicsCapture = 17763;

// The default machine's GPU and encoders with a 320x240 monitor that shows
// no pointer and changes only when told. Its hardware encoder works on the
// caller's thread, so every picture comes out within the call that gave it.
// Its Windows predates Graphics Capture, so capture is Desktop Duplication.
inline MachineDescription CaptureMachine() {
  MachineDescription machine = MachineDescription::Default();
  machine.osVersion.build = kBuildWithoutGraphicsCapture;
  QuenlorEmulation::MonitorDescription& monitor = machine.adapters.front().outputs.front();
  monitor.desktopCoordinates = RECT{0, 0, kCaptureWidth, kCaptureHeight};
  monitor.desktopFramePeriodMs = 0;
  monitor.pointerVisible = false;
  for (EncoderDescription& encoder : machine.encoders) encoder.behaviour.encodesOnWorkerThread = false;
  return machine;
}

// A failure text with no context, as the engine writes it.
inline std::wstring FailureText(const wchar_t* operation, HRESULT result) {
  return QuenlorNative::MediaFoundationH264Encoder::FormatFailure(operation, result, {});
}

// The monitor's desktop shows something new now.
inline void ChangeDesktop(QuenlorEmulation::VirtualMachine& machine) {
  machine.Monitors().ChangeDesktop(0, machine.Clock().NowMilliseconds());
}

// The value of `key` ("capture") in a diagnostic line, or "?" when it is missing.
inline std::wstring DiagnosticField(const std::wstring& line, const std::wstring& key) {
  const std::wstring marker = L", " + key + L"=";
  const std::size_t at = line.find(marker);
  if (at == std::wstring::npos) return L"?";
  const std::size_t start = at + marker.size();
  return line.substr(start, line.find(L',', start) - start);
}

struct CaptureHost {
  // The machine's clock stops here: a switched-off capture is tried again
  // after a second of it, which a slow run must not reach by itself.
  explicit CaptureHost(QuenlorEmulation::VirtualMachine& machine, bool withMonitor = true)
      : monitor(withMonitor ? machine.MonitorHandle(0, 0) : nullptr) {
    machine.Clock().Advance(0);
  }
  std::int32_t Setup(int width = kCaptureWidth, int height = kCaptureHeight) {
    return encoder.Setup(width, height, 1000000, 30.0f, 0.0f, collector.Sink(), monitor);
  }
  std::int32_t Capture() { return encoder.EncodeCapturedFrame(); }
  std::int32_t EncodeBitmap(int index) {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(kCaptureWidth, kCaptureHeight, index);
    return encoder.Encode(&bitmap);
  }
  std::wstring Value(const wchar_t* key) const { return DiagnosticField(encoder.DiagnosticState(), key); }

  HMONITOR monitor;
  Quenlor::Encoder encoder;
  FrameCollector collector;
};

}  // namespace QuenlorTest
