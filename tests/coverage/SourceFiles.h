// Reading the project's own sources as text, for the checks that hold the
// tree to its rules (failure texts, the platform seam).
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace QuenlorTest {

inline std::string ReadSourceFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Blanks comments, keeping line breaks and string literals, so that offsets
// and line numbers stay those of the file.
inline std::string WithoutComments(const std::string& source) {
  std::string result = source;
  for (std::size_t at = 0; at < result.size(); ++at) {
    if (result[at] == '"') {
      for (++at; at < result.size() && result[at] != '"'; ++at) {
        if (result[at] == '\\') ++at;
      }
    } else if (result.compare(at, 2, "//") == 0) {
      while (at < result.size() && result[at] != '\n') result[at++] = ' ';
    } else if (result.compare(at, 2, "/*") == 0) {
      const std::size_t end = result.find("*/", at + 2);
      const std::size_t stop = end == std::string::npos ? result.size() : end + 2;
      for (; at < stop; ++at) {
        if (result[at] != '\n') result[at] = ' ';
      }
      --at;
    }
  }
  return result;
}

// The 1-based line of `offset`.
inline std::size_t LineOf(const std::string& source, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::count(source.begin(), source.begin() + static_cast<long>(offset), '\n'));
}

}  // namespace QuenlorTest
