// Timed waits on Win32 events under the machine's manual clock: the timeout
// is machine time, so real time never ends a wait. It ends when the event is
// set, when the clock passes its end, or, as time stands still, at once when
// nothing of the platform is still on its way to set it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/encoders/EncodeWorker.h"
#include "platform/Platform.h"

namespace {

using QuenlorEmulation::EncodeWorker;
using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;

// Far longer than any test runs: only the machine's clock can end it.
constexpr DWORD kLongWaitMs = 600000;
constexpr std::uint64_t kStart = 5000;

struct WaitCase {
  const char* name;
  bool setBefore;     // the event is set before the wait
  bool jobUnderway;   // an encoder job runs until the test lets it go
  bool jobSets;       // that job sets the event once let go
  bool holdsWorker;   // the test holds the worker: waits run out
  bool moveClock;     // another thread moves the clock until the wait ends
  DWORD expected;
};

void PrintTo(const WaitCase& value, std::ostream* out) { *out << value.name; }

struct Latch {
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  void Await() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return open; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
};

class TimedWaitTest : public testing::TestWithParam<WaitCase> {};

TEST_P(TimedWaitTest, EndsByTheEventTheMachineClockOrForWantOfAnything) {
  const WaitCase& param = GetParam();
  ScopedMachine machine;
  VirtualMachine& current = *machine;
  current.Clock().Set(kStart);
  current.Clock().SetWaitsRunOut(param.holdsWorker);
  HANDLE event = CreateEventW(nullptr, /*manualReset=*/FALSE, /*initialState=*/param.setBefore, nullptr);
  ASSERT_NE(event, nullptr);
  EncodeWorker worker;
  Latch job;
  if (param.jobUnderway) {
    ASSERT_TRUE(worker.Submit([&] {
      job.Await();
      if (param.jobSets) SetEvent(event);
    }));
  }
  std::atomic<bool> ended{false};
  std::thread other([&] {
    if (param.jobSets) job.Open();
    // Until the wait is over: the clock passes its end however late it began.
    while (param.moveClock && !ended) {
      current.Clock().Advance(kLongWaitMs);
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(WaitForSingleObject(event, kLongWaitMs), param.expected);
  ended = true;
  other.join();
  job.Open();
  worker.Finish();
  // Without a move the clock stands: no wait takes machine time by itself.
  if (!param.moveClock) {
    EXPECT_EQ(GetTickCount64(), kStart);
  }
  EXPECT_EQ(CloseHandle(event), TRUE);
}

INSTANTIATE_TEST_SUITE_P(
    ManualClock, TimedWaitTest,
    testing::Values(WaitCase{"AlreadySet", true, false, false, false, false, WAIT_OBJECT_0},
                    WaitCase{"SetByAJobUnderway", false, true, true, false, false, WAIT_OBJECT_0},
                    WaitCase{"ClockMovedPastTheEnd", false, true, false, false, true, WAIT_TIMEOUT},
                    // Nothing can set it: it runs out at once.
                    WaitCase{"NothingUnderway", false, false, false, false, false, WAIT_TIMEOUT},
                    WaitCase{"WorkerHeldByTheTest", false, true, false, true, false, WAIT_TIMEOUT},
                    WaitCase{"WorkerHeldButTheEventIsSet", true, true, false, true, false, WAIT_OBJECT_0}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
