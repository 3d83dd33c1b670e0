// A failure of a tool: its message, and the exit code it ends with. Every
// tool ends alike: 2 when the command line is wrong (an unknown option, a
// value out of its range, options that contradict each other, a machine or
// monitor that does not exist), 1 when the run was tried and failed (a file
// that cannot be read or written, the encoder or the capture failing).
#pragma once

#include <stdexcept>
#include <string>

namespace QuenlorTools {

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

}  // namespace QuenlorTools
