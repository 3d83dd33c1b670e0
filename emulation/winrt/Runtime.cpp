// combase.dll of the emulated platform: the Windows Runtime apartment (the
// thread's COM apartment), HSTRINGs and activation factories of the capture
// classes, registered as the machine's Windows version registers them.
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "emulation/com/Apartment.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/winrt/CaptureClasses.h"
#include "emulation/winrt/HStrings.h"
#include "platform/WinRtCapture.h"

const IID IID_IInspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

struct HSTRING__ {
  std::wstring text;
  const QuenlorEmulation::VirtualMachine* machine;
};

namespace QuenlorEmulation {
namespace {

std::mutex stringsMutex;
std::unordered_set<HSTRING>& LiveStrings() {
  static std::unordered_set<HSTRING> strings;
  return strings;
}

// Build 18362 (Windows 10 1903) brought items for monitors and free-threaded pools.
constexpr std::uint32_t kFirstCaptureBuild = 18362;

bool CaptureClassesRegistered() {
  const OsVersion& version = Machine().Description().osVersion;
  return version.major > 10 || (version.major == 10 && version.build >= kFirstCaptureBuild);
}

}  // namespace

HSTRING MakeHString(const std::wstring& text) {
  try {
    auto* string = new HSTRING__{text, &Machine()};
    std::lock_guard<std::mutex> lock(stringsMutex);
    LiveStrings().insert(string);
    return string;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool ReadHString(HSTRING string, std::wstring* text, const char* user) {
  if (string == nullptr) {
    text->clear();
    return true;
  }
  std::lock_guard<std::mutex> lock(stringsMutex);
  if (LiveStrings().count(string) == 0) {
    ReportProblem(std::string(user) + " was given an HSTRING that is not alive (deleted, or never made)");
    return false;
  }
  *text = string->text;
  return true;
}

std::size_t LiveHStringCount() {
  std::lock_guard<std::mutex> lock(stringsMutex);
  return LiveStrings().size();
}

void ReportHStringsLeftBy(const VirtualMachine* machine) {
  std::size_t left = 0;
  {
    std::lock_guard<std::mutex> lock(stringsMutex);
    for (HSTRING string : LiveStrings()) left += string->machine == machine ? 1 : 0;
  }
  if (left > 0) ReportProblem(std::to_string(left) + " HSTRING(s) never deleted with WindowsDeleteString");
}

}  // namespace QuenlorEmulation

HRESULT RoInitialize(RO_INIT_TYPE initType) {
  EMULATED_CALL("RoInitialize", nullptr, nullptr, static_cast<std::uint64_t>(initType));
  if (initType != RO_INIT_SINGLETHREADED && initType != RO_INIT_MULTITHREADED) return E_INVALIDARG;
  return QuenlorEmulation::EnterApartment(initType == RO_INIT_MULTITHREADED);
}

void RoUninitialize() {
  const QuenlorEmulation::EmulatedCallScope call("RoUninitialize");
  QuenlorEmulation::LeaveApartment();
}

HRESULT WindowsCreateString(LPCWSTR sourceString, UINT32 length, HSTRING* string) {
  EMULATED_CALL("WindowsCreateString", nullptr, nullptr, length);
  if (string == nullptr) return E_INVALIDARG;
  *string = nullptr;
  if (length == 0) return S_OK;  // the empty string is the null handle
  if (sourceString == nullptr) return E_POINTER;
  HSTRING made = QuenlorEmulation::MakeHString(std::wstring(sourceString, length));
  if (made == nullptr) return E_OUTOFMEMORY;
  *string = made;
  return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string) {
  EMULATED_CALL("WindowsDeleteString");
  if (string == nullptr) return S_OK;
  {
    std::lock_guard<std::mutex> lock(QuenlorEmulation::stringsMutex);
    if (QuenlorEmulation::LiveStrings().erase(string) == 1) {
      delete string;
      return S_OK;
    }
  }
  // Windows corrupts its heap here; the machine says so instead.
  QuenlorEmulation::ReportProblem("WindowsDeleteString of an HSTRING that is not alive (deleted twice?)");
  return S_OK;
}

HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory) {
  EMULATED_CALL("RoGetActivationFactory", nullptr, &iid);
  if (factory == nullptr) return E_POINTER;
  *factory = nullptr;
  std::wstring name;
  if (!QuenlorEmulation::ReadHString(activatableClassId, &name, "RoGetActivationFactory")) return E_INVALIDARG;
  if (!QuenlorEmulation::InApartment()) return CO_E_NOTINITIALIZED;
  if (!QuenlorEmulation::CaptureClassesRegistered()) return REGDB_E_CLASSNOTREG;
  return QuenlorEmulation::NoThrow([&] {
    using namespace QuenlorNative::WinRt;
    if (name == kGraphicsCaptureSessionClass) return QuenlorEmulation::CreateSessionFactory(iid, factory);
    if (name == kGraphicsCaptureItemClass) return QuenlorEmulation::CreateItemFactory(iid, factory);
    if (name == kDirect3D11CaptureFramePoolClass) return QuenlorEmulation::CreateFramePoolFactory(iid, factory);
    return REGDB_E_CLASSNOTREG;
  });
}
