// Virtual machines for engine tests, and a frame sink that keeps what it gets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulation/machine/VirtualMachine.h"
#include "facade/Encoder.h"

namespace QuenlorTest {

using QuenlorEmulation::AdapterDescription;
using QuenlorEmulation::EncoderDescription;
using QuenlorEmulation::MachineDescription;

// A hardware adapter with one monitor at `left` on the desktop.
AdapterDescription GpuAdapter(const std::wstring& name, LUID luid, LONG left = 1920);

// An asynchronous hardware encoder bound to `luid`, providing its own samples, as GPU drivers do.
EncoderDescription HardwareEncoder(const std::wstring& name, LUID luid);

// The software-only machine plus `adapters` and their `encoders`.
MachineDescription MachineWith(std::vector<AdapterDescription> adapters, std::vector<EncoderDescription> encoders);

// The software-only machine whose software encoder behaves as `adjust` says.
template <class Adjust>
MachineDescription SoftwareMachine(Adjust adjust) {
  MachineDescription machine = MachineDescription::SoftwareOnly();
  adjust(machine.encoders.front());
  return machine;
}

struct DeliveredFrame {
  std::vector<std::uint8_t> data;
  Quenlor::Encoder::FrameType type;
};

class FrameCollector {
 public:
  Quenlor::Encoder::OnEncodeCallback Sink() {
    return [this](std::vector<std::uint8_t> data, std::int32_t length, Quenlor::Encoder::FrameType type) {
      EXPECT_EQ(static_cast<std::size_t>(length), data.size());
      frames.push_back({std::move(data), type});
    };
  }
  std::vector<std::uint8_t> Stream() const {
    std::vector<std::uint8_t> stream;
    for (const auto& frame : frames) stream.insert(stream.end(), frame.data.begin(), frame.data.end());
    return stream;
  }
  std::vector<DeliveredFrame> frames;
};

// What the frame-info sink received: each unit copied with its timing.
struct ReceivedUnit {
  std::vector<std::uint8_t> data;
  Quenlor::Encoder::FrameType type;
  std::int64_t timestamp;
  std::int64_t duration;
  bool redelivered;
};

class UnitCollector {
 public:
  Quenlor::Encoder::OnAccessUnitCallback Sink() {
    return [this](const Quenlor::Encoder::AccessUnit& unit) {
      units.push_back({std::vector<std::uint8_t>(unit.data, unit.data + unit.length), unit.type, unit.timestamp,
                       unit.duration, unit.redelivered});
    };
  }
  std::vector<std::int64_t> Timestamps() const {
    std::vector<std::int64_t> times;
    for (const ReceivedUnit& unit : units) times.push_back(unit.timestamp);
    return times;
  }
  std::vector<bool> Redelivered() const {
    std::vector<bool> flags;
    for (const ReceivedUnit& unit : units) flags.push_back(unit.redelivered);
    return flags;
  }
  std::vector<std::uint8_t> Stream() const {
    std::vector<std::uint8_t> stream;
    for (const ReceivedUnit& unit : units) stream.insert(stream.end(), unit.data.begin(), unit.data.end());
    return stream;
  }
  std::vector<ReceivedUnit> units;
};

// Frame `index` of the synthetic desktop as a host bitmap.
Quenlor::BgraBitmap DesktopBitmap(int width, int height, int index);

}  // namespace QuenlorTest
