// The output of a run. A file is written under a temporary name beside it and
// renamed over it only when the run succeeds, so that a failed run leaves an
// existing file as it was and creates none; it is created at the first
// write. A device or a pipe (/dev/null, a FIFO) is written directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace QuenlorEncode {

class OutputFile {
 public:
  // Throws ToolError for a path that cannot be an output (a directory) or
  // that names the same file as `input`.
  OutputFile(std::string path, const std::string& input);
  ~OutputFile();  // removes the temporary file of a run that did not commit
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once any write has failed; Error() then says why.
  bool Write(const std::uint8_t* data, std::size_t length);
  const std::string& Error() const { return error_; }
  // Flushes and closes, then puts the file in place. Throws ToolError.
  void Commit();

 private:
  bool Open();

  std::string path_;
  std::string temporary_;  // empty when writing directly
  bool direct_ = false;
  std::FILE* file_ = nullptr;
  std::string error_;
};

}  // namespace QuenlorEncode
