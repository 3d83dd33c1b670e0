// What the emulated machine reports (a fault rule that never fired, memory
// freed by the wrong allocator) fails the test that is running.
#include <gtest/gtest.h>

#include "emulation/machine/VirtualMachine.h"

namespace {

void FailTheRunningTest(const std::string& problem) { ADD_FAILURE() << "emulated machine: " << problem; }

// Linked whole into the test program, so this runs before any test.
const bool reporterInstalled = (QuenlorEmulation::SetProblemReporter(&FailTheRunningTest), true);

}  // namespace
