#include "emulation/com/Win32.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <new>
#include <string>

#include "emulation/com/Heaps.h"
#include "emulation/com/SystemMessages.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// Windows compares module names without regard to case and adds ".dll" to a
// name without an extension.
std::wstring CanonicalModuleName(LPCWSTR name) {
  std::wstring canonical(name);
  std::transform(canonical.begin(), canonical.end(), canonical.begin(),
                 [](wchar_t character) { return static_cast<wchar_t>(std::towlower(character)); });
  const std::size_t separator = canonical.find_last_of(L"\\/");
  if (separator != std::wstring::npos) canonical.erase(0, separator + 1);
  if (canonical.find(L'.') == std::wstring::npos) canonical += L".dll";
  return canonical;
}

HMODULE HandleOf(QuenlorEmulation::LoadedModule* module) { return reinterpret_cast<HMODULE>(module); }

QuenlorEmulation::LoadedModule* ModuleOf(HMODULE handle) {
  for (QuenlorEmulation::LoadedModule& module : QuenlorEmulation::Machine().Modules()) {
    if (HandleOf(&module) == handle) return &module;
  }
  return nullptr;
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

// The module a name means, or null (also when the name cannot be held in memory).
QuenlorEmulation::LoadedModule* FindNamedModule(LPCWSTR name) noexcept {
  if (name == nullptr) return nullptr;
  try {
    return QuenlorEmulation::Machine().FindModule(CanonicalModuleName(name));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  const QuenlorEmulation::EmulatedCallScope call("GetModuleHandleW");
  if (FAILED(call.Fault())) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  QuenlorEmulation::LoadedModule* module = FindNamedModule(moduleName);
  if (module == nullptr || !module->Loaded()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return HandleOf(module);
}

HMODULE LoadLibraryExW(LPCWSTR fileName, void* /*file*/, DWORD flags) {
  const QuenlorEmulation::EmulatedCallScope call("LoadLibraryExW", nullptr, nullptr, flags);
  if (FAILED(call.Fault())) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  QuenlorEmulation::LoadedModule* module = FindNamedModule(fileName);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++module->loadCount;
  return HandleOf(module);
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  const QuenlorEmulation::EmulatedCallScope call("LoadLibraryW");
  if (FAILED(call.Fault())) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return LoadLibraryExW(fileName, nullptr, 0);
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) {
  const QuenlorEmulation::EmulatedCallScope call("GetProcAddress", handle);
  QuenlorEmulation::LoadedModule* module = ModuleOf(handle);
  if (FAILED(call.Fault()) || module == nullptr || !module->Loaded() || procName == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  for (const auto& [name, function] : module->description.exports) {
    if (name == procName) return function;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE handle) {
  const QuenlorEmulation::EmulatedCallScope call("FreeLibrary", handle);
  if (FAILED(call.Fault())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  QuenlorEmulation::LoadedModule* module = ModuleOf(handle);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // One encoder per thread loads and frees the same modules.
  std::uint32_t count = module->loadCount.load();
  while (count > 0 && !module->loadCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count == 0 && !module->resident) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

// The tick count cannot fail, so a rule on it only counts and traces the
// reads; tests use it to see when the system looks at the clock.
ULONGLONG GetTickCount64() {
  const QuenlorEmulation::EmulatedCallScope call("GetTickCount64");
  return QuenlorEmulation::Machine().Clock().NowMilliseconds();
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation) {
  constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
  const QuenlorEmulation::EmulatedCallScope call("RtlGetVersion");
  if (FAILED(call.Fault())) return kInvalidParameter;
  if (versionInformation == nullptr || versionInformation->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    return kInvalidParameter;
  }
  const QuenlorEmulation::OsVersion& version = QuenlorEmulation::Machine().Description().osVersion;
  versionInformation->dwMajorVersion = version.major;
  versionInformation->dwMinorVersion = version.minor;
  versionInformation->dwBuildNumber = version.build;
  versionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  versionInformation->szCSDVersion[0] = L'\0';
  return STATUS_SUCCESS;
}

DWORD FormatMessageW(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD /*languageId*/, LPWSTR buffer, DWORD size,
                     va_list* /*arguments*/) {
  const QuenlorEmulation::EmulatedCallScope call("FormatMessageW", nullptr, nullptr, messageId);
  const wchar_t* message = QuenlorEmulation::FindSystemMessage(static_cast<HRESULT>(messageId));
  if (FAILED(call.Fault()) || (flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || message == nullptr || buffer == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::size_t length = std::wcslen(message);
  wchar_t* target = buffer;
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    target = static_cast<wchar_t*>(
        QuenlorEmulation::HeapAllocate(QuenlorEmulation::Heap::Local, (length + 1) * sizeof(wchar_t)));
    if (target == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<LPWSTR*>(buffer) = target;
  } else if (size < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(target, message, length + 1);
  return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory) {
  if (QuenlorEmulation::HeapFree(QuenlorEmulation::Heap::Local, memory, "LocalFree")) return nullptr;
  SetLastError(ERROR_INVALID_HANDLE);
  return memory;  // the block was not freed
}
