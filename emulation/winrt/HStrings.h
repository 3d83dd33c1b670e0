// HSTRINGs of the emulated Windows Runtime: real allocations with checked
// lifetimes, so that a string used after WindowsDeleteString, deleted twice
// or never deleted is reported rather than silently working.
#pragma once

#include <cstddef>
#include <string>

#include "emulation/winrt/WinRt.h"

namespace QuenlorEmulation {

class VirtualMachine;

// The text of a live string (null is the empty string); false, with a
// reported problem, for a handle that is not a live string.
bool ReadHString(HSTRING string, std::wstring* text, const char* user);
// A string the emulation hands out (a display name); null when out of memory.
HSTRING MakeHString(const std::wstring& text);
std::size_t LiveHStringCount();
// Reports the strings made while `machine` was installed and still alive.
void ReportHStringsLeftBy(const VirtualMachine* machine);

}  // namespace QuenlorEmulation
