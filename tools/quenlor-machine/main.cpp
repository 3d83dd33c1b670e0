// Prints the emulated platform's default virtual machine: its adapters and
// monitors, the encoder transforms it offers and its modules.
#include <cstdio>
#include <string>

#include "emulation/machine/VirtualMachine.h"

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string GuidText(const GUID& guid) {
  wchar_t buffer[39] = {};
  StringFromGUID2(guid, buffer, 39);
  return Narrow(buffer);
}

}  // namespace

int main() {
  using namespace QuenlorEmulation;
  const MachineDescription& machine = Machine().Description();
  std::printf("Virtual machine (Windows %u.%u build %u)\n", machine.osVersion.major, machine.osVersion.minor,
              machine.osVersion.build);
  std::printf("Adapters:\n");
  for (const AdapterDescription& adapter : machine.adapters) {
    std::printf("  %s  vendor=0x%04X device=0x%04X luid=%X:%X%s\n", Narrow(adapter.description).c_str(),
                adapter.vendorId, adapter.deviceId, static_cast<unsigned>(adapter.luid.HighPart),
                adapter.luid.LowPart, (adapter.flags & 2u) != 0 ? " software" : "");
    for (const MonitorDescription& monitor : adapter.outputs) {
      const RECT& area = monitor.desktopCoordinates;
      std::printf("    monitor %s  %dx%d at (%d,%d)  %s, SDR white %.0f nits, peak %.0f nits, %s desktop\n",
                  Narrow(monitor.deviceName).c_str(), area.right - area.left, area.bottom - area.top, area.left,
                  area.top, monitor.hdr ? "HDR" : "SDR", monitor.sdrWhiteNits, monitor.peakLuminanceNits,
                  monitor.source == DesktopSource::Synthetic ? "synthetic" : "X11");
    }
  }
  std::printf("Encoder transforms:\n");
  for (const EncoderDescription& encoder : machine.encoders) {
    std::printf("  %s  %s %s clsid=%s%s\n", Narrow(encoder.friendlyName).c_str(),
                encoder.hardware ? "hardware" : "software", encoder.asynchronous ? "async" : "sync",
                GuidText(encoder.clsid).c_str(), encoder.d3d11Aware ? " d3d11-aware" : "");
  }
  std::printf("Modules:\n");
  for (const ModuleDescription& module : machine.modules) {
    std::printf("  %s:", Narrow(module.name).c_str());
    for (const auto& [name, function] : module.exports) std::printf(" %s", name.c_str());
    std::printf("\n");
  }
  return 0;
}
