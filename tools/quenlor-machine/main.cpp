// Lists the emulated platform's named virtual machines and prints one: its
// adapters and monitors, the encoder transforms it offers and its modules.
//   quenlor-machine            the names, one a line, with what each is
//   quenlor-machine NAME       the machine called NAME
//   --desktop SOURCE           with what its monitors show (tools/common)
#include <cstdio>
#include <string>
#include <vector>

#include "emulation/machine/NamedMachines.h"
#include "emulation/machine/VirtualMachine.h"
#include "facade/Utf8.h"
#include "tools/common/CommandLine.h"
#include "tools/common/MachineChoice.h"
#include "tools/common/ToolError.h"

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
    std::printf("  %s  vendor=0x%04X device=0x%04X luid=%s%s\n", Narrow(adapter.description).c_str(), adapter.vendorId,
                adapter.deviceId, LuidText(adapter.luid).c_str(), (adapter.flags & 2u) != 0 ? " software" : "");
    const VideoProcessorDescription& processor = adapter.videoProcessor;
    std::printf("    Direct3D feature level 0x%X, video processor: %s\n", adapter.maxFeatureLevel,
                !processor.available ? "none"
                : processor.bgraInput && processor.nv12Output && processor.rateConversions > 0
                    ? "BGRA to NV12"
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
               "  --version           the version, and nothing else\n"
               "  --help              this text\n",
               QuenlorTools::kDesktopOptionHelp);
  return exitCode;
}

int Run(int argc, char** argv) {
  static const std::vector<QuenlorTools::OptionSpelling> kSpellings = {
      {"--desktop", "SOURCE"}, {"--version", nullptr}, {"--help", nullptr}, {"-h", nullptr}};
  const std::vector<QuenlorTools::CommandLineItem> items = QuenlorTools::SplitCommandLine(argc, argv, kSpellings, true);
  if (items.empty()) {
    for (const NamedMachine& machine : NamedMachines()) std::printf("%-20s %s\n", machine.name, machine.summary);
    return 0;
  }
  std::string error;
  bool named = false;
  for (const QuenlorTools::CommandLineItem& item : items) {
    if (item.name == "--help" || item.name == "-h") return Usage(stdout, 0);
    if (item.name == "--version") {
      QuenlorTools::PrintVersion("quenlor-machine");
      return 0;
    }
    if (item.name == "--desktop") {
      if (!QuenlorTools::ChooseDesktop(item.value, error)) QuenlorTools::UsageError(error);
    } else if (!named) {
      named = true;
      if (!QuenlorTools::ChooseMachine(item.value, error)) {
        QuenlorTools::UsageError(error + " (run without arguments for the list)");
      }
    } else {
      QuenlorTools::UsageError("unexpected argument '" + item.value + "' (see --help)");
    }
  }
  PrintMachine(QuenlorTools::ChosenMachineName().c_str(), Machine().Description());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const QuenlorTools::ToolError& error) {
    std::fprintf(stderr, "quenlor-machine: %s\n", error.what());
    return error.ExitCode();
  }
}
