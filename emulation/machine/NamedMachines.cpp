#include "emulation/machine/NamedMachines.h"

#include <cstdlib>
#include <string>

#include "emulation/desktop/MonitorDesktop.h"
#include "emulation/machine/VirtualMachine.h"

namespace QuenlorEmulation {
namespace {

// PCI vendor ids as real drivers report them, so that anything keyed on the
// vendor sees familiar values; the products themselves are virtual.
constexpr std::uint32_t kVendorNvidia = 0x10DE;
constexpr std::uint32_t kVendorIntel = 0x8086;
constexpr std::uint32_t kVendorAmd = 0x1002;

constexpr LUID kDiscreteLuid{0x0001A2B3, 0};
constexpr LUID kIntegratedLuid{0x0001C4D5, 0};
constexpr LUID kSecondGpuLuid{0x0001E6F7, 0};

MonitorDescription Monitor(int number, LONG left) {
  MonitorDescription monitor;
  monitor.deviceName = L"\\\\.\\DISPLAY" + std::to_wstring(number);
  monitor.desktopCoordinates = RECT{left, 0, left + 1920, 1080};
  return monitor;
}

AdapterDescription Gpu(const wchar_t* name, std::uint32_t vendorId, std::uint32_t deviceId, LUID luid) {
  AdapterDescription adapter;
  adapter.description = name;
  adapter.vendorId = vendorId;
  adapter.deviceId = deviceId;
  adapter.luid = luid;
  return adapter;
}

// A GPU driver's H.264 encoder: asynchronous, Direct3D 11 aware, bound to
// its adapter and allocating its own output samples; a 1080p picture takes
// `microsecondsAt1080p` of its engine's time.
EncoderDescription HardwareEncoder(const wchar_t* name, std::uint16_t clsidTag, LUID luid,
                                   std::uint32_t microsecondsAt1080p = 2500) {
  EncoderDescription encoder;
  encoder.friendlyName = name;
  encoder.clsid = GUID{0x51E0C0DE, clsidTag, 0x4F11, {0x9A, 0x61, 0x0C, 0x3E, 0x7B, 0x22, 0x10, 0x01}};
  encoder.hardware = true;
  encoder.adapterLuid = luid;
  encoder.asynchronous = true;
  encoder.d3d11Aware = true;
  encoder.behaviour.providesSamples = true;
  encoder.behaviour.encodesOnWorkerThread = true;
  encoder.behaviour.encodeMicrosecondsAt1080p = microsecondsAt1080p;
  return encoder;
}

// The machine without GPUs, its basic render adapter moved behind `gpus` and
// without a monitor of its own, as Windows lists it next to real hardware.
MachineDescription WithGpus(std::vector<AdapterDescription> gpus, std::vector<EncoderDescription> hardwareEncoders) {
  MachineDescription machine = MachineDescription::SoftwareOnly();
  AdapterDescription basicRender = machine.adapters.front();
  basicRender.outputs.clear();
  machine.adapters = std::move(gpus);
  machine.adapters.push_back(std::move(basicRender));
  // Hardware encoders are listed before the software one, as the platform sorts them.
  machine.encoders.insert(machine.encoders.begin(), hardwareEncoders.begin(), hardwareEncoders.end());
  return machine;
}

MachineDescription DesktopPc() {
  AdapterDescription gpu = Gpu(L"Quenlor Virtual Discrete GPU", kVendorNvidia, 0x2704, kDiscreteLuid);
  gpu.outputs.push_back(Monitor(1, 0));
  return WithGpus({gpu}, {HardwareEncoder(L"Quenlor Virtual GPU H.264 Encoder MFT", 1, kDiscreteLuid)});
}

MachineDescription HybridLaptop() {
  // The discrete GPU comes first in adapter order (it is the high-performance
  // one) but drives no monitor: the integrated GPU does.
  AdapterDescription discrete = Gpu(L"Quenlor Virtual Laptop Discrete GPU", kVendorNvidia, 0x28E0, kDiscreteLuid);
  AdapterDescription integrated = Gpu(L"Quenlor Virtual Integrated GPU", kVendorIntel, 0xA7A0, kIntegratedLuid);
  integrated.outputs.push_back(Monitor(1, 0));
  EncoderDescription better = HardwareEncoder(L"Quenlor Virtual Discrete H.264 Encoder MFT", 2, kDiscreteLuid);
  EncoderDescription integratedEncoder = HardwareEncoder(L"Quenlor Virtual Integrated H.264 Encoder MFT", 3,
                                                         kIntegratedLuid, /*microsecondsAt1080p=*/6000);
  integratedEncoder.behaviour.acceptedProfiles = {66, 77};  // no High profile: the lesser encoder
  return WithGpus({discrete, integrated}, {better, integratedEncoder});
}

MachineDescription TwoGpus() {
  AdapterDescription first = Gpu(L"Quenlor Virtual GPU A", kVendorNvidia, 0x2704, kDiscreteLuid);
  first.outputs.push_back(Monitor(1, 0));
  AdapterDescription second = Gpu(L"Quenlor Virtual GPU B", kVendorAmd, 0x744C, kSecondGpuLuid);
  second.outputs.push_back(Monitor(2, 1920));
  return WithGpus({first, second}, {HardwareEncoder(L"Quenlor Virtual GPU A H.264 Encoder MFT", 4, kDiscreteLuid),
                                    HardwareEncoder(L"Quenlor Virtual GPU B H.264 Encoder MFT", 5, kSecondGpuLuid)});
}

MachineDescription NoVideoProcessor() {
  AdapterDescription gpu = Gpu(L"Quenlor Virtual GPU Without Video Processor", kVendorNvidia, 0x2704, kDiscreteLuid);
  gpu.outputs.push_back(Monitor(1, 0));
  gpu.videoProcessor.available = false;
  return WithGpus({gpu}, {HardwareEncoder(L"Quenlor Virtual GPU H.264 Encoder MFT", 6, kDiscreteLuid)});
}

// The desktop PC with a second GPU, whose first encoder dies mid-stream as a
// GPU reset takes a driver down: its device is removed and the encoder stays
// gone, so the stream moves to the second GPU's encoder.
MachineDescription FailingGpu() {
  AdapterDescription first = Gpu(L"Quenlor Virtual Failing GPU", kVendorNvidia, 0x2704, kDiscreteLuid);
  first.outputs.push_back(Monitor(1, 0));
  AdapterDescription second = Gpu(L"Quenlor Virtual Spare GPU", kVendorAmd, 0x744C, kSecondGpuLuid);
  EncoderDescription failing = HardwareEncoder(L"Quenlor Virtual Failing H.264 Encoder MFT", 7, kDiscreteLuid);
  failing.behaviour.failsInputFrom = 10;
  failing.behaviour.inputFailure = DXGI_ERROR_DEVICE_REMOVED;
  failing.behaviour.removesAdapterDevice = true;
  failing.behaviour.staysDead = true;
  return WithGpus({first, second},
                  {failing, HardwareEncoder(L"Quenlor Virtual Spare H.264 Encoder MFT", 8, kSecondGpuLuid)});
}

// The desktop PC with its monitor in HDR: the synthetic desktop is scRGB,
// with SDR content at 200 nits and highlights up to the 1000-nit peak, so
// Desktop Duplication hands out 16-bit float frames that are tone-mapped.
MachineDescription HdrMonitor() {
  MachineDescription machine = DesktopPc();
  MonitorDescription& monitor = machine.adapters.front().outputs.front();
  monitor.hdr = true;
  monitor.sdrWhiteNits = 200.0f;
  monitor.peakLuminanceNits = 1000.0f;
  monitor.source = DesktopSource::Synthetic;
  return machine;
}

// A desktop PC with a 4K monitor whose GPU encoder takes about 32 ms for a
// 4K picture: slower than a 60 Hz host, which it asks to wait or drop.
MachineDescription Slow4k() {
  AdapterDescription gpu = Gpu(L"Quenlor Virtual Slow GPU", kVendorIntel, 0x4680, kDiscreteLuid);
  MonitorDescription monitor = Monitor(1, 0);
  monitor.desktopCoordinates = RECT{0, 0, 3840, 2160};
  gpu.outputs.push_back(monitor);
  return WithGpus({gpu}, {HardwareEncoder(L"Quenlor Virtual Slow H.264 Encoder MFT", 9, kDiscreteLuid,
                                          /*microsecondsAt1080p=*/8000)});
}

}  // namespace

MachineDescription MachineDescription::Default() { return DesktopPc(); }

const std::vector<NamedMachine>& NamedMachines() {
  static const std::vector<NamedMachine> machines = {
      {"default", "desktop PC: one discrete GPU with a hardware H.264 encoder drives the monitor", &DesktopPc},
      {"software-only", "no GPU: the basic render adapter drives the monitor, software encoder only",
       &MachineDescription::SoftwareOnly},
      {"hybrid-laptop",
       "integrated GPU drives the monitor and has an encoder; a discrete GPU with a better one drives nothing",
       &HybridLaptop},
      {"two-gpus", "two GPUs, one monitor and one hardware encoder on each", &TwoGpus},
      {"no-video-processor", "the encoder's GPU cannot convert colours: CPU conversion feeds the hardware encoder",
       &NoVideoProcessor},
      {"failing-gpu", "the monitor's GPU encoder dies after 10 frames; the stream moves to a second GPU's encoder",
       &FailingGpu},
      {"slow-4k", "a 4K monitor whose GPU encoder needs about 32 ms a picture: slower than a 60 Hz host", &Slow4k},
      {"hdr-monitor",
       "the desktop PC with its monitor in HDR (SDR white 200 nits, peak 1000 nits): the desktop is tone-mapped",
       &HdrMonitor},
  };
  return machines;
}

std::optional<MachineDescription> FindNamedMachine(std::string_view name) {
  for (const NamedMachine& machine : NamedMachines()) {
    if (name == machine.name) return machine.build();
  }
  return std::nullopt;
}

std::string NamedMachineList() {
  std::string names;
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // a literal joined to a string, which breaks the Release build.
  for (const NamedMachine& machine : NamedMachines()) {
    if (!names.empty()) names += ' ';
    names += machine.name;
  }
  return names;
}

bool ShowDesktopOnEveryMonitor(MachineDescription& machine, std::string_view desktop, std::string& whyNot) {
  if (desktop == "x11") return ShowX11ScreenOnEveryMonitor(machine, "", whyNot);
  if (desktop != "synthetic" && desktop != "hdr") {
    whyNot = "no desktop called '" + std::string(desktop) + "' (known: synthetic hdr x11)";
    return false;
  }
  for (AdapterDescription& adapter : machine.adapters) {
    for (MonitorDescription& monitor : adapter.outputs) {
      monitor.source = DesktopSource::Synthetic;
      monitor.hdr = desktop == "hdr";
      if (monitor.hdr) monitor.peakLuminanceNits = 1000.0f;
    }
  }
  return true;
}

MachineDescription MachineChosenByEnvironment() {
  const char* named = std::getenv("QUENLOR_MACHINE");
  const char* desktop = std::getenv("QUENLOR_DESKTOP");
  const std::string name = named != nullptr && *named != '\0' ? named : "default";
  std::optional<MachineDescription> machine = FindNamedMachine(name);
  std::string whyNot;
  if (!machine) {
    whyNot = "QUENLOR_MACHINE=" + name + " names no machine (known: " + NamedMachineList() + ")";
  } else if (desktop != nullptr && *desktop != '\0') {
    if (!ShowDesktopOnEveryMonitor(*machine, desktop, whyNot))
      whyNot = "QUENLOR_DESKTOP=" + std::string(desktop) + ": " + whyNot;
  } else {
    const char* display = std::getenv("DISPLAY");
    std::string noScreen;  // the generated desktop is then the answer, not a problem
    if (display != nullptr && *display != '\0') ShowX11ScreenOnEveryMonitor(*machine, "", noScreen);
  }
  if (whyNot.empty()) return *machine;
  ReportProblem(whyNot + "; this process gets a machine with no adapters and no encoders");
  MachineDescription empty = MachineDescription::SoftwareOnly();
  empty.adapters.clear();
  empty.encoders.clear();
  return empty;
}

}  // namespace QuenlorEmulation
