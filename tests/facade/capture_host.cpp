// A C++ host that captures a real X screen as the README shows it: it lists
// the monitors, sets the encoder up for the first one and polls it once per
// frame interval. It prints what it saw as one JSON object, which
// tests/python/test_capture_host.py checks (it also owns the X server).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "facade/Encoder.h"

namespace {

constexpr int kPolls = 70;

struct Unit {
  std::int32_t type;
  std::int64_t timestamp;
  std::int64_t duration;
  bool redelivered;
  std::int32_t length;
};

std::string JsonString(const std::wstring& text) {
  std::string quoted = "\"";
  for (const wchar_t character : text) {
    if (character == L'\\' || character == L'"') quoted += '\\';
    quoted += static_cast<char>(character);  // device names are ASCII
  }
  return quoted + "\"";
}

}  // namespace

int main() {
  std::int32_t listed = 0;
  const std::vector<Quenlor::MonitorInfo> monitors = Quenlor::Monitors(&listed);
  if (monitors.empty()) {
    std::fprintf(stderr, "no monitor: 0x%08x\n", static_cast<unsigned>(listed));
    return 1;
  }
  const Quenlor::MonitorInfo& screen = monitors.front();
  std::vector<Unit> units;
  std::vector<std::int32_t> results;
  std::int32_t setup = 0;
  {
    Quenlor::Encoder encoder;
    setup = encoder.SetupWithFrameInfo(
        screen.width, screen.height, 2000000, 30.0f, 2.0f,
        [&](const Quenlor::Encoder::AccessUnit& unit) {
          units.push_back(
              {static_cast<std::int32_t>(unit.type), unit.timestamp, unit.duration, unit.redelivered, unit.length});
        },
        screen.handle);
    for (int poll = 0; poll < kPolls; ++poll) {
      results.push_back(encoder.EncodeCapturedFrame());
      std::this_thread::sleep_for(std::chrono::microseconds(1000000 / 30));  // once per frame interval
    }
  }

  std::printf("{\"listed\": %d, \"count\": %zu, \"setup\": %d, \"results\": [", listed, monitors.size(), setup);
  for (std::size_t poll = 0; poll < results.size(); ++poll) std::printf("%s%d", poll ? ", " : "", results[poll]);
  std::printf("], \"units\": [");
  for (std::size_t index = 0; index < units.size(); ++index) {
    const Unit& unit = units[index];
    std::printf("%s[%d, %lld, %lld, %d, %d]", index ? ", " : "", unit.type, static_cast<long long>(unit.timestamp),
                static_cast<long long>(unit.duration), unit.redelivered ? 1 : 0, unit.length);
  }
  std::printf("], \"monitor\": [%d, %d, %d, %d, %s]}\n", screen.width, screen.height, screen.primary ? 1 : 0,
              screen.hdr ? 1 : 0, JsonString(screen.deviceName).c_str());
  return 0;
}
