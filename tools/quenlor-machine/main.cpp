// Lists the emulated platform's named virtual machines and prints one: its
// adapters and monitors, the encoder transforms it offers and its modules.
//   quenlor-machine            the names, one a line, with what each is
//   quenlor-machine NAME       the machine called NAME
//   --desktop SOURCE           with what its monitors show (tools/common)
#include <cstdio>
#include <string>

#include "emulation/machine/NamedMachines.h"
#include "emulation/machine/VirtualMachine.h"
#include "facade/Utf8.h"
#include "tools/common/MachineChoice.h"

namespace {

using namespace QuenlorEmulation;

std::string Narrow(const std::wstring& text) { return Quenlor::Internal::NarrowToUtf8(text); }

std::string GuidText(const GUID& guid) {
  wchar_t buffer[39] = {};
  StringFromGUID2(guid, buffer, 39);
  return Narrow(buffer);
}

std::string LuidText(const LUID& luid) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%X:%X", static_cast<unsigned>(luid.HighPart), luid.LowPart);
  return buffer;
}

void PrintMachine(const char* name, const MachineDescription& machine) {
  std::printf("Virtual machine %s (Windows %u.%u build %u)\n", name, machine.osVersion.major, machine.osVersion.minor,
              machine.osVersion.build);
  std::printf("Adapters:\n");
  int monitorIndex = 0;
  for (const AdapterDescription& adapter : machine.adapters) {
    std::printf("  %s  vendor=0x%04X device=0x%04X luid=%s%s\n", Narrow(adapter.description).c_str(),
                adapter.vendorId, adapter.deviceId, LuidText(adapter.luid).c_str(),
                (adapter.flags & 2u) != 0 ? " software" : "");
    const VideoProcessorDescription& processor = adapter.videoProcessor;
    std::printf("    Direct3D feature level 0x%X, video processor: %s\n", adapter.maxFeatureLevel,
                !processor.available                                  ? "none"
                : processor.bgraInput && processor.nv12Output && processor.rateConversions > 0 ? "BGRA to NV12"
                                                                                                : "cannot convert BGRA to NV12");
    for (const MonitorDescription& monitor : adapter.outputs) {
      const RECT& area = monitor.desktopCoordinates;
      std::printf("    monitor %d %s  %dx%d at (%d,%d)  %s, SDR white %.0f nits, peak %.0f nits, %s desktop\n",
                  monitorIndex++, Narrow(monitor.deviceName).c_str(), area.right - area.left, area.bottom - area.top,
                  area.left, area.top, monitor.hdr ? "HDR" : "SDR", monitor.sdrWhiteNits, monitor.peakLuminanceNits,
                  monitor.source == DesktopSource::Synthetic ? "synthetic" : "X11");
    }
  }
  std::printf("Encoder transforms:\n");
  for (const EncoderDescription& encoder : machine.encoders) {
    std::printf("  %s  %s %s clsid=%s%s", Narrow(encoder.friendlyName).c_str(),
                encoder.hardware ? "hardware" : "software", encoder.asynchronous ? "async" : "sync",
                GuidText(encoder.clsid).c_str(), encoder.d3d11Aware ? " d3d11-aware" : "");
    if (encoder.adapterLuid) std::printf(" adapter=%s", LuidText(*encoder.adapterLuid).c_str());
    std::printf("\n");
  }
  std::printf("Modules:\n");
  for (const ModuleDescription& module : machine.modules) {
    std::printf("  %s:", Narrow(module.name).c_str());
    for (const auto& [exportName, function] : module.exports) std::printf(" %s", exportName.c_str());
    std::printf("\n");
  }
}

int Usage(FILE* to, int exitCode) {
  std::fprintf(to,
               "usage: quenlor-machine [NAME] [--desktop SOURCE]\n"
               "  without NAME and --desktop: the names of the machines, one a line, with what each is\n"
               "  NAME                the machine called NAME (default: default)\n"
               "  --desktop SOURCE    %s\n"
               "  --help              this text\n",
               QuenlorTools::kDesktopOptionHelp);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    for (const NamedMachine& machine : NamedMachines()) std::printf("%-20s %s\n", machine.name, machine.summary);
    return 0;
  }
  std::string name = "default";
  std::string error;
  bool named = false;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--help" || argument == "-h") return Usage(stdout, 0);
    if (argument == "--desktop") {
      if (index + 1 >= argc) {
        std::fprintf(stderr, "quenlor-machine: --desktop needs a value (SOURCE)\n");
        return 2;
      }
      if (!QuenlorTools::ChooseDesktop(argv[++index], error)) {
        std::fprintf(stderr, "quenlor-machine: %s\n", error.c_str());
        return 2;
      }
    } else if (!named && argument.rfind("-", 0) != 0) {
      named = true;
      name = argument;
      if (!QuenlorTools::ChooseMachine(name, error)) {
        std::fprintf(stderr, "quenlor-machine: %s (run without arguments for the list)\n", error.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "quenlor-machine: unexpected argument '%s'\n", argument.c_str());
      return Usage(stderr, 2);
    }
  }
  PrintMachine(name.c_str(), Machine().Description());
  return 0;
}
