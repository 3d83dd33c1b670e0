// A failure of the tool: its message and the exit code it ends with (as
// quenlor-encode's: 2 when the command line cannot be run, 1 when the run
// failed).
#pragma once

#include <stdexcept>
#include <string>

namespace QuenlorCapture {

constexpr int kUsageExit = 2;
constexpr int kFailureExit = 1;

class ToolError : public std::runtime_error {
 public:
  ToolError(const std::string& message, int exitCode) : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

[[noreturn]] inline void UsageError(const std::string& message) { throw ToolError(message, kUsageExit); }
[[noreturn]] inline void RunError(const std::string& message) { throw ToolError(message, kFailureExit); }

}  // namespace QuenlorCapture
