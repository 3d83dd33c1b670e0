// The display configuration over the machine's monitors: one active path per
// monitor that is listed in it, from source `output index` to target
// 0x1100 + `output index` on the monitor's adapter, with a source and a
// target mode each.
#include "emulation/displayconfig/DisplayConfig.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"

namespace {

using QuenlorEmulation::Machine;

constexpr UINT32 kFirstTargetId = 0x1100;
constexpr LONG kGenFailure = static_cast<LONG>(ERROR_GEN_FAILURE);

struct ActivePath {
  std::size_t adapter;
  std::size_t output;
};

std::vector<ActivePath> ActivePaths() {
  std::vector<ActivePath> paths;
  const auto& adapters = Machine().Description().adapters;
  for (std::size_t adapter = 0; adapter < adapters.size(); ++adapter) {
    for (std::size_t output = 0; output < adapters[adapter].outputs.size(); ++output) {
      if (adapters[adapter].outputs[output].inDisplayConfig) paths.push_back({adapter, output});
    }
  }
  return paths;
}

// A scripted failure is an HRESULT; these functions answer Win32 codes.
LONG AsWin32(HRESULT fault) {
  const auto bits = static_cast<std::uint32_t>(fault);
  return (bits & 0xFFFF0000u) == 0x80070000u ? static_cast<LONG>(bits & 0xFFFFu) : kGenFailure;
}

bool ValidFlags(UINT32 flags) {
  return flags == QDC_ALL_PATHS || flags == QDC_ONLY_ACTIVE_PATHS || flags == QDC_DATABASE_CURRENT ||
         flags == (QDC_ONLY_ACTIVE_PATHS | 0x20) /* QDC_VIRTUAL_MODE_AWARE */;
}

bool SameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

// The path whose source (or target) is `id` on adapter `luid`.
const ActivePath* FindPath(const std::vector<ActivePath>& paths, const LUID& luid, UINT32 id, bool target) {
  const auto& adapters = Machine().Description().adapters;
  for (const ActivePath& path : paths) {
    const UINT32 pathId = static_cast<UINT32>(path.output) + (target ? kFirstTargetId : 0);
    if (SameLuid(adapters[path.adapter].luid, luid) && pathId == id) return &path;
  }
  return nullptr;
}

}  // namespace

LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* numPathArrayElements, UINT32* numModeInfoArrayElements) {
  const QuenlorEmulation::EmulatedCallScope call("GetDisplayConfigBufferSizes", nullptr, nullptr, flags);
  if (FAILED(call.Fault())) return AsWin32(call.Fault());
  if (numPathArrayElements == nullptr || numModeInfoArrayElements == nullptr || !ValidFlags(flags)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  std::size_t paths = ActivePaths().size();
  // A monitor plugged in right after this answer: the caller's arrays will
  // be one path short.
  if (Machine().Monitors().TakeConfigurationChange() && paths > 0) --paths;
  *numPathArrayElements = static_cast<UINT32>(paths);
  *numModeInfoArrayElements = static_cast<UINT32>(paths * 2);
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG QueryDisplayConfig(UINT32 flags, UINT32* numPathArrayElements, DISPLAYCONFIG_PATH_INFO* pathArray,
                        UINT32* numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO* modeInfoArray,
                        DISPLAYCONFIG_TOPOLOGY_ID* currentTopologyId) {
  const QuenlorEmulation::EmulatedCallScope call("QueryDisplayConfig", nullptr, nullptr, flags);
  if (FAILED(call.Fault())) return AsWin32(call.Fault());
  if (numPathArrayElements == nullptr || numModeInfoArrayElements == nullptr || !ValidFlags(flags) ||
      (*numPathArrayElements > 0 && pathArray == nullptr) ||
      (*numModeInfoArrayElements > 0 && modeInfoArray == nullptr)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  // The topology is asked for with QDC_DATABASE_CURRENT and only then.
  if ((flags == QDC_DATABASE_CURRENT) != (currentTopologyId != nullptr))
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  const std::vector<ActivePath> paths = ActivePaths();
  if (*numPathArrayElements < paths.size() || *numModeInfoArrayElements < paths.size() * 2) {
    return static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER);
  }
  const auto& adapters = Machine().Description().adapters;
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const ActivePath& path = paths[index];
    const LUID luid = adapters[path.adapter].luid;
    const RECT area = Machine().DesktopCoordinates(Machine().MonitorIndex(path.adapter, path.output));
    DISPLAYCONFIG_PATH_INFO& info = pathArray[index];
    std::memset(&info, 0, sizeof info);
    info.sourceInfo.adapterId = luid;
    info.sourceInfo.id = static_cast<UINT32>(path.output);
    info.sourceInfo.modeInfoIdx = static_cast<UINT32>(index * 2);
    info.sourceInfo.statusFlags = 1;  // in use
    info.targetInfo.adapterId = luid;
    info.targetInfo.id = kFirstTargetId + static_cast<UINT32>(path.output);
    info.targetInfo.modeInfoIdx = static_cast<UINT32>(index * 2 + 1);
    info.targetInfo.rotation = adapters[path.adapter].outputs[path.output].rotation;
    info.targetInfo.refreshRate = {60, 1};
    info.targetInfo.targetAvailable = TRUE;
    info.flags = DISPLAYCONFIG_PATH_ACTIVE;

    DISPLAYCONFIG_MODE_INFO& source = modeInfoArray[index * 2];
    std::memset(&source, 0, sizeof source);
    source.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    source.id = info.sourceInfo.id;
    source.adapterId = luid;
    source.sourceMode.width = static_cast<UINT32>(area.right - area.left);
    source.sourceMode.height = static_cast<UINT32>(area.bottom - area.top);
    source.sourceMode.pixelFormat = 4;  // 32 bits per pixel
    source.sourceMode.position = POINT{area.left, area.top};
    DISPLAYCONFIG_MODE_INFO& target = modeInfoArray[index * 2 + 1];
    std::memset(&target, 0, sizeof target);
    target.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
    target.id = info.targetInfo.id;
    target.adapterId = luid;
    target.targetMode.targetVideoSignalInfo.activeSize = {source.sourceMode.width, source.sourceMode.height};
    target.targetMode.targetVideoSignalInfo.vSyncFreq = {60, 1};
  }
  *numPathArrayElements = static_cast<UINT32>(paths.size());
  *numModeInfoArrayElements = static_cast<UINT32>(paths.size() * 2);
  if (currentTopologyId != nullptr) *currentTopologyId = DISPLAYCONFIG_TOPOLOGY_EXTEND;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* requestPacket) {
  const QuenlorEmulation::EmulatedCallScope call(
      "DisplayConfigGetDeviceInfo", nullptr, nullptr,
      requestPacket == nullptr ? std::nullopt : std::optional<std::uint64_t>(requestPacket->type));
  if (FAILED(call.Fault())) return AsWin32(call.Fault());
  if (requestPacket == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  const std::vector<ActivePath> paths = ActivePaths();
  switch (requestPacket->type) {
    case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME: {
      if (requestPacket->size != sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME))
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
      const ActivePath* path = FindPath(paths, requestPacket->adapterId, requestPacket->id, /*target=*/false);
      if (path == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
      auto* request = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*>(requestPacket);
      const std::wstring& name = Machine().Description().adapters[path->adapter].outputs[path->output].deviceName;
      const std::size_t length = std::min<std::size_t>(name.size(), 31);
      std::wmemcpy(request->viewGdiDeviceName, name.c_str(), length);
      request->viewGdiDeviceName[length] = L'\0';
      return static_cast<LONG>(ERROR_SUCCESS);
    }
    case DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL: {
      if (requestPacket->size != sizeof(DISPLAYCONFIG_SDR_WHITE_LEVEL))
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
      const ActivePath* path = FindPath(paths, requestPacket->adapterId, requestPacket->id, /*target=*/true);
      if (path == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
      const QuenlorEmulation::MonitorState state =
          Machine().Monitors().Read(Machine().MonitorIndex(path->adapter, path->output));
      auto* request = reinterpret_cast<DISPLAYCONFIG_SDR_WHITE_LEVEL*>(requestPacket);
      request->SDRWhiteLevel = static_cast<ULONG>(std::lround(state.sdrWhiteNits / 80.0f * 1000.0f));
      return static_cast<LONG>(ERROR_SUCCESS);
    }
    default:
      return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
}
