// Win32 event objects. A handle is the address of its event; handles that
// were never made or are closed answer ERROR_INVALID_HANDLE, as Windows does.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "emulation/com/Win32.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/Async.h"
#include "emulation/mf/encoders/EncodeWorker.h"

namespace {

struct EventObject {
  std::mutex mutex;
  std::condition_variable signalled;
  bool manualReset = false;
  bool set = false;
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<HANDLE, std::shared_ptr<EventObject>> events;
};

HandleTable& Handles() {
  static HandleTable* const table = new HandleTable();  // lives for the process, as the kernel's does
  return *table;
}

std::shared_ptr<EventObject> Find(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.events.find(handle);
  if (found == table.events.end()) return nullptr;
  return found->second;
}

// How often a wait under the manual clock looks whether another thread moved
// the clock (a set event wakes it at once), and how long it may stay blocked
// before the test that neither moves the clock nor lets the event come is
// stopped rather than left hanging.
constexpr auto kClockLook = std::chrono::milliseconds(2);
constexpr auto kStuckUnderManualClock = std::chrono::seconds(30);

// Under the manual clock the timeout is machine time: the wait ends when the
// event is set or the clock reaches its end, never because real time passed.
// Time stands still under that clock, so a wait for an event that nothing of
// the platform is still on its way to raise (no encoder job, no posted
// callback underway; or the test holds the worker) would last for ever: it
// runs out at once and takes no time, as the encoders' work takes none. The
// event's lock is held while looking, so a callback setting it waits.
bool WaitUnderManualClock(EventObject& event, std::unique_lock<std::mutex>& lock, DWORD milliseconds) {
  QuenlorEmulation::ManualClock& clock = QuenlorEmulation::Machine().Clock();
  const std::uint64_t end = clock.NowMilliseconds() + milliseconds;
  const auto stuck = std::chrono::steady_clock::now() + kStuckUnderManualClock;
  while (!event.set) {
    if (clock.NowMilliseconds() >= end) return false;
    if ((clock.WaitsRunOut() || !QuenlorEmulation::EncodeJobsUnderway()) &&
        !QuenlorEmulation::PostedCallbacksPending()) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= stuck) {
      std::fprintf(stderr,
                   "WaitForSingleObject: blocked for 30 s of real time under the manual clock; the test neither "
                   "moves the clock past the wait's end nor lets the event come\n");
      std::abort();
    }
    event.signalled.wait_for(lock, kClockLook);
  }
  return true;
}

}  // namespace

HANDLE CreateEventW(SECURITY_ATTRIBUTES* /*attributes*/, BOOL manualReset, BOOL initialState, LPCWSTR /*name*/) {
  const QuenlorEmulation::EmulatedCallScope call("CreateEventW");
  if (FAILED(call.Fault())) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    auto event = std::make_shared<EventObject>();
    event->manualReset = manualReset != FALSE;
    event->set = initialState != FALSE;
    HANDLE handle = event.get();
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.events.emplace(handle, std::move(event));
    return handle;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL SetEvent(HANDLE handle) {
  const std::shared_ptr<EventObject> event = Find(handle);
  if (event == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set = true;
  }
  event->signalled.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  const std::shared_ptr<EventObject> event = Find(handle);
  if (event == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(event->mutex);
  event->set = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  const std::shared_ptr<EventObject> event = Find(handle);
  if (event == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(event->mutex);
  const auto isSet = [&] { return event->set; };
  if (milliseconds == INFINITE) {
    event->signalled.wait(lock, isSet);
  } else if (QuenlorEmulation::Machine().Clock().IsManual()) {
    if (!WaitUnderManualClock(*event, lock, milliseconds)) return WAIT_TIMEOUT;
  } else if (!event->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet)) {
    return WAIT_TIMEOUT;
  }
  if (!event->manualReset) event->set = false;  // an auto-reset event lets one waiter through
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (table.events.erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
