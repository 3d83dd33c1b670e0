// The COM and Win32 services the system leans on: apartments, class
// creation, GUID text, system messages, modules, version and clock.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace {

using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::ScopedMachine;

// Calls the emulated platform through its ordinary Win32 and COM entry points and compares return
// values and last-error codes. Tests that need particular modules, a version, a class or a clock
// install a machine with ScopedMachine, and the global functions then answer from it. A
// MachineDescription is edited before it is handed over; classes and the clock are reached through
// the scoped object afterwards. Successful CoInitializeEx calls, S_FALSE included, are paired with
// CoUninitialize, because apartment state stays with the thread and would otherwise reach later
// tests.
TEST(ApartmentTest, FirstCallOwnsSameKindNestsOtherKindIsRefused) {
  // A new thread has no apartment yet, so the first S_OK does not depend on what ran earlier on
  // the test runner's thread. Joining it at once keeps the two halves of the test in order.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    // Two releases match the S_OK and the S_FALSE. The refused call took nothing, so it gets no
    // release of its own.
    CoUninitialize();
    CoUninitialize();
    // Balanced: the thread is free to pick the other kind now.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  }).join();
  // Apartments belong to threads: this one is still uninitialised.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // The refusal leaves the count at one, hence the single CoUninitialize below.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
}

TEST(CoCreateInstanceTest, CreatesRegisteredClassesOnlyInsideAnApartment) {
  ScopedMachine machine;
  const CLSID clsid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The factory hands the object out through QueryInterface, which takes a reference for the
  // caller; the local pointer then drops its own, so the caller ends up as the owner.
  machine->RegisterClass(clsid, [](REFIID iid, void** object) {
    QuenlorNative::ComPtr<IMFAttributes> attributes;
    const HRESULT hr = MFCreateAttributes(attributes.GetAddressOf(), 0);
    return FAILED(hr) ? hr : attributes->QueryInterface(iid, object);
  });
  QuenlorNative::ComPtr<IMFAttributes> created;
  // The class is already registered here, so the missing apartment is the only reason left for the
  // refusal.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFAttributes,
                             reinterpret_cast<void**>(created.GetAddressOf())),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFAttributes,
                             reinterpret_cast<void**>(created.GetAddressOf())),
            S_OK);
  EXPECT_NE(created.Get(), nullptr);
  // GUID_NULL was never registered. The pointer is emptied first, so the object created above is
  // gone before the apartment is closed.
  EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IMFAttributes,
                             reinterpret_cast<void**>(created.ReleaseAndGetAddressOf())),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

TEST(GuidTest, RegistryFormNeedsThirtyNineCharacters) {
  // Two braces, 32 hex digits and four hyphens make 38 characters, and the terminator makes 39.
  // The returned count includes that terminator.
  wchar_t text[39];
  EXPECT_EQ(StringFromGUID2(CLSID_CMSH264EncoderMFT, text, 39), 39);
  EXPECT_EQ(std::wstring(text), L"{6CA50344-051A-4DED-9779-A43305165E35}");
  // One element short yields 0, not a truncated text.
  EXPECT_EQ(StringFromGUID2(CLSID_CMSH264EncoderMFT, text, 38), 0);
}

TEST(SystemMessageTest, AllocatedMessagesEndLikeSystemMessagesAndUnknownCodesHaveNone) {
  // With the allocate flag the function stores a new buffer's address through the buffer argument,
  // hence the casts of &message below and the LocalFree. Ignoring inserts matters because no
  // insert arguments are passed.
  constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  const HRESULT named[] = {E_UNEXPECTED,
                           E_NOTIMPL,
                           E_NOINTERFACE,
                           E_POINTER,
                           E_ABORT,
                           E_FAIL,
                           E_ACCESSDENIED,
                           RPC_E_CHANGED_MODE,
                           E_OUTOFMEMORY,
                           E_INVALIDARG,
                           DXGI_ERROR_INVALID_CALL,
                           DXGI_ERROR_NOT_FOUND,
                           DXGI_ERROR_UNSUPPORTED,
                           DXGI_ERROR_DEVICE_REMOVED,
                           DXGI_ERROR_DEVICE_HUNG,
                           DXGI_ERROR_DEVICE_RESET,
                           DXGI_ERROR_DRIVER_INTERNAL_ERROR,
                           DXGI_ERROR_ACCESS_LOST,
                           DXGI_ERROR_WAIT_TIMEOUT,
                           DXGI_ERROR_ACCESS_DENIED,
                           MF_E_BUFFERTOOSMALL,
                           MF_E_INVALIDSTREAMNUMBER,
                           MF_E_INVALIDMEDIATYPE,
                           MF_E_NOTACCEPTING,
                           MF_E_NOT_INITIALIZED,
                           MF_E_NO_MORE_TYPES,
                           MF_E_ATTRIBUTENOTFOUND,
                           MF_E_NO_EVENTS_AVAILABLE,
                           MF_E_SHUTDOWN,
                           MF_E_TOPO_CODEC_NOT_FOUND,
                           MF_E_TRANSFORM_NEED_MORE_INPUT,
                           MF_E_TRANSFORM_STREAM_CHANGE};
  // Pins the list's length: adding or dropping a code stops the build until the number is changed
  // too.
  static_assert(sizeof(named) / sizeof(named[0]) == 32);
  for (const HRESULT code : named) {
    LPWSTR message = nullptr;
    const DWORD length =
        FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    // Must end the test on failure: with a length below 3, size() - 3 would wrap around and substr
    // would throw.
    ASSERT_GT(length, 2u) << std::hex << code;
    const std::wstring text(message, length);
    EXPECT_EQ(text.substr(text.size() - 3), L".\r\n") << std::hex << code;
    LocalFree(message);
  }
  LPWSTR message = nullptr;
  // No text means length 0 and an untouched pointer, so there is nothing to free here.
  EXPECT_EQ(FormatMessageW(flags, nullptr, 0x80041234u, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr), 0u);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(ModuleTest, LookupFollowsTheMachinesModulesAndExports) {
  MachineDescription description = MachineDescription::Default();
  description.modules.push_back({L"d3dcompiler_47.dll", {}, /*loadedAtStart=*/false});
  // Asserted because the failed lookup of this export below would prove nothing if the removal had
  // not taken place.
  ASSERT_TRUE(description.RemoveExport(L"mfplat.dll", "MFCreateEventQueue"));
  ScopedMachine machine(description);

  HMODULE mfplat = GetModuleHandleW(L"MFPLAT.DLL");  // names compare without case
  ASSERT_NE(mfplat, nullptr);
  EXPECT_EQ(GetModuleHandleW(L"mfplat"), mfplat);  // ".dll" is implied
  EXPECT_NE(GetProcAddress(mfplat, "MFStartup"), nullptr);
  EXPECT_EQ(GetProcAddress(mfplat, "MFCreateEventQueue"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // A module that is present but not loaded needs LoadLibraryW first.
  EXPECT_EQ(GetModuleHandleW(L"d3dcompiler_47.dll"), nullptr);
  HMODULE compiler = LoadLibraryW(L"d3dcompiler_47.dll");
  ASSERT_NE(compiler, nullptr);
  EXPECT_EQ(GetModuleHandleW(L"d3dcompiler_47.dll"), compiler);
  // Gives back the one load made above, after which the lookup by name fails again as it did at
  // first.
  EXPECT_TRUE(FreeLibrary(compiler));
  EXPECT_EQ(GetModuleHandleW(L"d3dcompiler_47.dll"), nullptr);

  EXPECT_EQ(LoadLibraryExW(L"absent.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // Exports are the real functions, callable through their own type.
  using StartupFunction = HRESULT (*)(ULONG, DWORD);
  auto startup = QuenlorNative::ResolveExport<StartupFunction>(mfplat, "MFStartup");
  ASSERT_NE(startup, nullptr);
  // The call goes through the resolved pointer and really starts Media Foundation, so MFShutdown
  // has to balance it.
  EXPECT_EQ(startup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  EXPECT_EQ(MFShutdown(), S_OK);
}

TEST(ModuleTest, RemovedModuleIsNotFound) {
  MachineDescription description = MachineDescription::Default();
  ASSERT_TRUE(description.RemoveModule(L"mfplat.dll"));
  ScopedMachine machine(description);
  EXPECT_EQ(GetModuleHandleW(L"mfplat.dll"), nullptr);
  EXPECT_EQ(LoadLibraryW(L"mfplat.dll"), nullptr);
}

TEST(VersionAndClockTest, ComeFromTheMachine) {
  MachineDescription description = MachineDescription::Default();
  description.osVersion = {10, 0, 17763};
  ScopedMachine machine(description);

  using RtlGetVersionFunction = NTSTATUS (*)(PRTL_OSVERSIONINFOW);
  auto getVersion =
      QuenlorNative::ResolveExport<RtlGetVersionFunction>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
  ASSERT_NE(getVersion, nullptr);
  RTL_OSVERSIONINFOW version{};
  // The structure's size is filled in before the call, as Windows version queries expect of their
  // caller.
  version.dwOSVersionInfoSize = sizeof(version);
  ASSERT_EQ(getVersion(&version), STATUS_SUCCESS);
  EXPECT_EQ(version.dwMajorVersion, 10u);
  EXPECT_EQ(version.dwBuildNumber, 17763u);

  // A manual clock moves only when told.
  machine->Clock().Set(5000);
  EXPECT_EQ(GetTickCount64(), 5000u);
  EXPECT_EQ(GetTickCount64(), 5000u);
  // Two equal reads showed that reading does not move the clock; 5000 + 999 gives the 5999
  // expected next.
  machine->Clock().Advance(999);
  EXPECT_EQ(GetTickCount64(), 5999u);
}

TEST(ScopedMachineTest, RestoresThePreviousMachine) {
  // Whatever machine was active before the test, compared by address. The scopes below nest like a
  // stack, each putting back the one it replaced when it ends.
  QuenlorEmulation::VirtualMachine* outer = &QuenlorEmulation::Machine();
  {
    ScopedMachine first;
    EXPECT_EQ(&QuenlorEmulation::Machine(), &*first);
    {
      ScopedMachine second;
      EXPECT_EQ(&QuenlorEmulation::Machine(), &*second);
    }
    EXPECT_EQ(&QuenlorEmulation::Machine(), &*first);
  }
  EXPECT_EQ(&QuenlorEmulation::Machine(), outer);
}

}  // namespace
