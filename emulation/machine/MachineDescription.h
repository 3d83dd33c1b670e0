// What a virtual machine is made of: graphics adapters with their outputs and
// monitors, the encoder transforms it offers, its modules and exports, and
// its operating-system version. Plain data: tests build one for their case.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulation/com/Guid.h"

namespace QuenlorEmulation {

enum class DesktopSource {
  Synthetic,  // a deterministic desktop-like picture
  X11Screen,  // the X11 screen this process can reach
};

struct MonitorDescription {
  std::wstring deviceName;            // as DXGI_OUTPUT_DESC.DeviceName, e.g. \\.\DISPLAY1
  RECT desktopCoordinates{0, 0, 1920, 1080};
  std::uint32_t rotation = 1;         // DXGI_MODE_ROTATION_IDENTITY
  bool hdr = false;
  float sdrWhiteNits = 80.0f;
  float peakLuminanceNits = 270.0f;
  DesktopSource source = DesktopSource::Synthetic;
};

struct AdapterDescription {
  std::wstring description;
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
  LUID luid{0, 0};
  std::uint32_t flags = 0;            // DXGI_ADAPTER_FLAG_*
  std::vector<MonitorDescription> outputs;
};

struct EncoderDescription {
  std::wstring friendlyName;
  CLSID clsid = GUID_NULL;
  bool hardware = false;
  std::optional<LUID> adapterLuid;    // hardware encoders are bound to one adapter
  bool asynchronous = false;
  bool d3d11Aware = false;
};

using ExportedFunction = std::intptr_t (*)();

struct ModuleDescription {
  std::wstring name;                  // lower case, with its extension, e.g. mfplat.dll
  std::vector<std::pair<std::string, ExportedFunction>> exports;
  bool loadedAtStart = true;          // GetModuleHandleW finds it without LoadLibraryW
};

struct OsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 22631;
};

struct MachineDescription {
  std::vector<AdapterDescription> adapters;
  std::vector<EncoderDescription> encoders;
  std::vector<ModuleDescription> modules;
  OsVersion osVersion;

  // What this computer offers: the platform's basic software render adapter
  // driving one synthetic monitor, the platform's software H.264 encoder, and
  // the modules whose functions the emulation implements.
  static MachineDescription Default();

  ModuleDescription* FindModule(const std::wstring& name);
  // Removes a module, or one export of it; true when something was removed.
  bool RemoveModule(const std::wstring& name);
  bool RemoveExport(const std::wstring& module, const std::string& exportName);
};

template <class Function>
ExportedFunction AsExport(Function* function) {
  return reinterpret_cast<ExportedFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace QuenlorEmulation
