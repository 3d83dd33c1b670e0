// Running the tools as a script would, and the files around a run.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QuenlorTest {

struct ToolRun {
  int exitCode;
  std::string output;  // standard output and standard error, interleaved
};

// Runs `before` PROGRAM `arguments` through the shell, so that `before` can
// open a pipe into the program ("cat x |") or set its environment. With
// `standardOutput`, the program's standard output goes to that file and
// only its standard error is read.
inline ToolRun RunProgram(const std::string& program, const std::string& arguments, const std::string& before = "",
                          const std::string& standardOutput = "") {
  const std::string command =
      before + program + " " + arguments + " 2>&1" + (standardOutput.empty() ? "" : " >'" + standardOutput + "'");
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, {}};
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) run.output += buffer;
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// quenlor-encode, as above.
inline ToolRun RunTool(const std::string& arguments, const std::string& before = "",
                       const std::string& standardOutput = "") {
  return RunProgram(QUENLOR_ENCODE_TOOL, arguments, before, standardOutput);
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

inline std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/quenlor-" + std::to_string(::getpid()) + "-" + name;
}

// Files beside `path` whose names start with its name: the output and any
// temporary file a run left behind.
inline std::vector<std::string> FilesNamedLike(const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  const std::string stem = fs::path(path).filename().string();
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stem, 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace QuenlorTest
