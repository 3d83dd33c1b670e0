// Ctrl+C and SIGTERM end a run the way users of encoders know: the first
// stops the run at the next frame, and the tool finishes what it wrote; a
// second one ends the process at once, after removing the output's
// temporary file. Either way no temporary file is left behind.
#pragma once

#include <string>

namespace QuenlorTools {

// Catches SIGINT and SIGTERM for the rest of the process. A blocking read
// that a signal interrupts returns (EINTR) instead of carrying on.
void CatchInterruptions();

// True once a signal has asked the run to stop.
bool InterruptionRequested();
// "SIGINT" or "SIGTERM", for the message.
const char* InterruptionName();

// Ends the process as the signal would have, so that a shell or a script
// sees a run that was interrupted (128 + the signal's number). Call it after
// the tool has finished its output.
[[noreturn]] void EndAsInterrupted();

// The temporary file a second signal removes before the process ends (empty: none).
void RemoveOnSecondInterruption(const std::string& path);

}  // namespace QuenlorTools
