// COM and Windows Runtime apartments as the system's scoped initialisers
// meet them: each thread has one model, entered and left in balance.
#include <thread>

#include "platform/WinRtCapture.h"
#include "tests/contract/ContractPlatform.h"

namespace QuenlorContract {
namespace {

// Each case runs on a thread of its own, so its apartment is its own.
template <class Body>
void OnFreshThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(ApartmentContract, EnteringTwiceCountsAndTheOtherModelIsRefused) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "already in this apartment";
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    // A refused call is not counted: two entries, two exits.
    CoUninitialize();
    CoUninitialize();
    // Left completely: the other model is open again.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
  });
}

TEST(ApartmentContract, TheWindowsRuntimeSharesTheThreadsModel) {
  // Looked up at run time in combase.dll, as the capture code does.
  HMODULE combase = LoadLibraryW(L"combase.dll");
  ASSERT_NE(combase, nullptr);
  const auto roInitialize =
      QuenlorNative::ResolveExport<QuenlorNative::WinRt::RoInitializeFunction>(combase, "RoInitialize");
  const auto roUninitialize =
      QuenlorNative::ResolveExport<QuenlorNative::WinRt::RoUninitializeFunction>(combase, "RoUninitialize");
  ASSERT_NE(roInitialize, nullptr);
  ASSERT_NE(roUninitialize, nullptr);
  OnFreshThread([&] {
    ASSERT_EQ(roInitialize(RO_INIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    roUninitialize();
  });
  OnFreshThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // A single-threaded apartment stays one: the multithreaded runtime is refused.
    EXPECT_EQ(roInitialize(RO_INIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
  });
}

}  // namespace
}  // namespace QuenlorContract
