// Off Windows the platform is emulated, and a host may choose which named
// virtual machine it runs on and what its monitors show. On Windows the
// machine and its desktop are the real ones and there is nothing to choose.
#pragma once

#include <string>

namespace QuenlorTools {

// Installs the named machine for the rest of the process, with the desktop
// ChooseDesktop chose. On failure returns false with an explanation in
// `error` (the names there are).
bool ChooseMachine(const std::string& name, std::string& error);

// What every monitor of the machine shows: "synthetic" (the generated SDR
// desktop), "hdr" (the generated scRGB desktop, on monitors made HDR) or
// "x11" (the X screen DISPLAY names). Reinstalls the chosen machine (or, with
// no --machine, the one QUENLOR_MACHINE names, `default` without it) with it,
// whichever option came first. False with the reason otherwise.
bool ChooseDesktop(const std::string& name, std::string& error);

// The name of the machine the tool runs on: the one --machine or
// QUENLOR_MACHINE named, else `default` (on Windows: empty).
std::string ChosenMachineName();

// The help text of --desktop, shared by the tools.
extern const char* const kDesktopOptionHelp;

}  // namespace QuenlorTools
