// The set-up of the tests that capture a real X screen: an Xvfb of the
// test's own, a connection that draws on it, and a virtual machine whose
// monitors all show it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulation/machine/VirtualMachine.h"
#include "tests/support/XPainter.h"
#include "tests/support/XvfbServer.h"

namespace QuenlorTest {

// Starts `server` with a `width` x `height` screen, opens `painter` on it and
// installs the machine of `description` with every monitor showing that
// screen. Null with the reason when a step fails. The caller keeps the
// server and the painter alive for as long as the machine.
std::unique_ptr<QuenlorEmulation::ScopedMachine> MachineShowingXvfb(XvfbServer& server, XPainter& painter, int width,
                                                                    int height,
                                                                    QuenlorEmulation::MachineDescription description,
                                                                    std::string& whyNot);

// The pixel at (x, y) of a tightly packed BGRA picture `width` pixels wide, as 0xRRGGBB.
std::uint32_t RgbAt(const std::vector<std::uint8_t>& bgra, int width, int x, int y);

}  // namespace QuenlorTest
