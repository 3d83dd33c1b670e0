// Holds an emulated encoder's worker before a picture until the test lets
// it go, through the encoder's beforeEncoding hook. An encoder that works on
// the host's thread is not held, so that a test fails instead of waiting
// for itself. While the worker is held it can raise no event, so under the
// manual clock the host's bounded waits run out (once the events raised
// before have arrived) rather than after some real time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "emulation/machine/MachineDescription.h"
#include "emulation/machine/VirtualMachine.h"

namespace QuenlorTest {

struct EncoderGate {
  // Holds every picture from `firstHeld` (inputs counted from 0) until Open.
  explicit EncoderGate(std::uint64_t firstHeldPicture = 0) : firstHeld(firstHeldPicture) {}

  void Enter(std::uint64_t input) {
    std::unique_lock<std::mutex> lock(mutex);
    entered.push_back({input, std::this_thread::get_id()});
    changed.notify_all();
    if (input >= firstHeld && std::this_thread::get_id() != host && !open) {
      QuenlorEmulation::Machine().Clock().SetWaitsRunOut(true);
      changed.wait(lock, [this] { return open; });
    }
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    QuenlorEmulation::Machine().Clock().SetWaitsRunOut(false);
    changed.notify_all();
  }
  // Waits until `count` pictures have reached the gate.
  void AwaitEntered(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered.size() >= count; });
  }
  // Puts the gate in front of `encoder`'s pictures.
  static void Install(const std::shared_ptr<EncoderGate>& gate, QuenlorEmulation::EncoderDescription& encoder) {
    encoder.behaviour.encodesOnWorkerThread = true;
    encoder.behaviour.beforeEncoding = [gate](std::uint64_t input) { gate->Enter(input); };
  }

  const std::thread::id host = std::this_thread::get_id();
  const std::uint64_t firstHeld;
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::pair<std::uint64_t, std::thread::id>> entered;
};

}  // namespace QuenlorTest
