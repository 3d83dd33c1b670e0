#include "tools/common/CommandLine.h"

#include <cstdio>

#include "tools/common/ToolError.h"

namespace QuenlorTools {
namespace {

const OptionSpelling* Find(const std::vector<OptionSpelling>& options, const std::string& name) {
  for (const OptionSpelling& option : options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

bool IsShortOption(const std::string& argument) {
  return argument.size() > 2 && argument[0] == '-' && argument[1] != '-';
}

}  // namespace

std::vector<CommandLineItem> SplitCommandLine(int argc, char** argv, const std::vector<OptionSpelling>& options,
                                              bool operandsAllowed) {
  std::vector<CommandLineItem> items;
  bool onlyOperands = false;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (onlyOperands || argument == "-" || argument.empty() || argument[0] != '-') {
      if (!operandsAllowed) UsageError("unexpected argument '" + argument + "' (see --help)");
      items.push_back(CommandLineItem{"", argument});
      continue;
    }
    if (argument == "--") {
      onlyOperands = true;
      continue;
    }
    // "--fps=30" and "-oout.h264" carry their value; "--fps 30" and "-o out.h264" take the next argument.
    std::string name = argument;
    std::string value;
    bool attached = false;
    const std::size_t equals = argument.find('=');
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      attached = true;
    } else if (IsShortOption(argument) && Find(options, argument) == nullptr) {
      name = argument.substr(0, 2);
      value = argument.substr(2);
      attached = true;
    }
    const OptionSpelling* option = Find(options, name);
    if (option == nullptr || (attached && option->value == nullptr && name.size() == 2)) {
      UsageError("unknown option '" + argument + "' (see --help)");
    }
    if (option->value == nullptr) {
      if (attached) UsageError(name + " takes no value, not '" + value + "'");
    } else if (!attached) {
      if (index + 1 >= argc) UsageError(name + " needs a value (" + option->value + ")");
      value = argv[++index];
    }
    items.push_back(CommandLineItem{name, value});
  }
  return items;
}

void PrintVersion(const char* tool) { std::printf("%s %s\n", tool, QUENLOR_VERSION_TEXT); }

}  // namespace QuenlorTools
