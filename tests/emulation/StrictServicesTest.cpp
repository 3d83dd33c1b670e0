// Services that answer as Windows does: each heap frees only its own blocks,
// monitor and module functions meet the fault plan, DXGI objects know their
// parents, and the system's code called back from the platform is traced.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

LPWSTR AllocatedMessage() {
  LPWSTR message = nullptr;
  EXPECT_GT(
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(E_OUTOFMEMORY), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr),
      0u);
  return message;
}

TEST(HeapTest, TaskAndLocalMemoryRefuseEachOthersBlocks) {
  ScopedMachine machine;
  LPWSTR message = AllocatedMessage();
  ASSERT_NE(message, nullptr);
  EXPECT_NONFATAL_FAILURE(CoTaskMemFree(message), "CoTaskMemFree was given a block of local memory");
  EXPECT_EQ(message[0] != L'\0', true);  // refused, so still readable
  EXPECT_EQ(LocalFree(message), nullptr);

  void* task = CoTaskMemAlloc(16);
  ASSERT_NE(task, nullptr);
  HLOCAL refused = nullptr;
  EXPECT_NONFATAL_FAILURE(refused = LocalFree(task), "LocalFree was given a block of task memory");
  EXPECT_EQ(refused, task);  // LocalFree hands back what it could not free
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CoTaskMemFree(task);
  EXPECT_NONFATAL_FAILURE(CoTaskMemFree(task), "no emulated heap made (or freed already)");
  CoTaskMemFree(nullptr);  // freeing nothing is fine
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(MonitorAndModuleFaultTest, EachCallConsultsTheFaultPlan) {
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", LUID{0x1A2B3, 0})}, {}));
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  ASSERT_NE(primary, nullptr);
  const HMODULE module = LoadLibraryW(L"mfplat.dll");
  ASSERT_NE(module, nullptr);
  auto countMonitors = [] {
    int count = 0;
    const BOOL done = EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT, LPARAM data) -> BOOL { return ++*reinterpret_cast<int*>(data), TRUE; },
        reinterpret_cast<LPARAM>(&count));
    return done ? count : -1;
  };
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  struct Case {
    const char* call;
    std::function<bool()> failed;  // true when the call reported the scripted failure
  };
  const Case cases[] = {
      {"EnumDisplayMonitors", [&] { return countMonitors() == -1; }},
      {"MonitorFromPoint",
       [&] {
         return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY) == nullptr;
       }},
      {"GetMonitorInfoW", [&] { return !GetMonitorInfoW(primary, &info); }},
      {"FreeLibrary", [&] { return !FreeLibrary(module) && GetLastError() == ERROR_INVALID_HANDLE; }},
  };
  for (const Case& c : cases) {
    machine->Faults().Fail(c.call, E_FAIL);
    EXPECT_TRUE(c.failed()) << c.call;
    EXPECT_FALSE(c.failed()) << c.call << " fails once only";
  }
  EXPECT_EQ(countMonitors(), 2);
  // The clock cannot fail, but its reads are the system's calls and are traced.
  machine->Trace().Start();
  GetTickCount64();
  EXPECT_EQ(machine->Trace().Count("GetTickCount64"), 1u);
}

TEST(MonitorAndModuleFaultTest, CallsFromTheEnumerationCallbackAreTheSystems) {
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", LUID{0x1A2B3, 0})}, {}));
  machine->Faults().Fail("GetMonitorInfoW", E_FAIL).FromCall(2);
  std::vector<BOOL> answers;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        reinterpret_cast<std::vector<BOOL>*>(data)->push_back(GetMonitorInfoW(monitor, &info));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&answers));
  EXPECT_EQ(answers, (std::vector<BOOL>{TRUE, FALSE}));
}

TEST(DxgiParentTest, OutputsAndAdaptersKnowTheirParents) {
  ScopedMachine machine;
  ComPtr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter1> adapter;
  ASSERT_EQ(factory->EnumAdapters1(0, adapter.GetAddressOf()), S_OK);
  ComPtr<IDXGIOutput> output;
  ASSERT_EQ(adapter->EnumOutputs(0, output.GetAddressOf()), S_OK);

  ComPtr<IDXGIAdapter1> outputParent;
  ASSERT_EQ(output->GetParent(IID_IDXGIAdapter1, reinterpret_cast<void**>(outputParent.GetAddressOf())), S_OK);
  EXPECT_EQ(outputParent.Get(), adapter.Get());
  ComPtr<IDXGIFactory1> adapterParent;
  ASSERT_EQ(adapter->GetParent(IID_IDXGIFactory1, reinterpret_cast<void**>(adapterParent.GetAddressOf())), S_OK);
  EXPECT_EQ(adapterParent.Get(), factory.Get());
  ComPtr<IUnknown> none;
  EXPECT_EQ(factory->GetParent(IID_IUnknown, reinterpret_cast<void**>(none.GetAddressOf())), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  ComPtr<IDXGIOutput> notAParent;
  EXPECT_EQ(adapter->GetParent(IID_IDXGIOutput, reinterpret_cast<void**>(notAParent.GetAddressOf())), E_NOINTERFACE);
}

}  // namespace
