// The command line as users of GNU tools write it: "--name value" and
// "--name=value" for long options, "-o value" and "-ovalue" for a short one
// that takes a value, flags alone, "-" as a value (standard input or
// output), and "--" before operands that start with a dash.
#pragma once

#include <string>
#include <vector>

namespace QuenlorTools {

struct OptionSpelling {
  const char* name;   // "--fps", "-o"
  const char* value;  // what its value is ("F", "FILE"), or null for a flag
};

struct CommandLineItem {
  std::string name;   // the option as spelled in the table; empty for an operand
  std::string value;  // its value, or the operand
};

// Splits argv[1..] by `options`. Throws ToolError (a usage error) for an
// unknown option, a value given to a flag, a missing value, and an operand
// when `operandsAllowed` is false.
std::vector<CommandLineItem> SplitCommandLine(int argc, char** argv, const std::vector<OptionSpelling>& options,
                                              bool operandsAllowed);

// What --version prints: the tool and the version of the library it was built with.
void PrintVersion(const char* tool);

}  // namespace QuenlorTools
