// The output of a tool's run. A file is written under a temporary name
// beside it and renamed over it only when the run succeeds, so that a failed
// run leaves an existing file as it was and creates none; it is created at
// the first write. A link is followed: the file it names is replaced and the
// link stays. What is not a regular file (a device such as /dev/null, a
// pipe) is written directly, never replaced; "-" is standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace QuenlorTools {

class OutputFile {
 public:
  // Throws ToolError: a failed run for a directory, a usage error for
  // standard output that is a terminal.
  explicit OutputFile(std::string path);
  ~OutputFile();  // removes the temporary file of a run that did not commit
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once any write has failed; Error() then says why.
  bool Write(const void* data, std::size_t length);
  const std::string& Error() const { return error_; }
  // Hands what was written on at once (to the reader of a pipe); false as Write.
  bool Flush();
  // Flushes and closes, then puts the file in place. Throws ToolError.
  void Commit();

  // The output as messages name it: 'PATH', or standard output.
  const std::string& Label() const { return label_; }
  bool IsStandardOutput() const { return path_ == "-"; }
  // Written directly rather than under a temporary name: a device, a pipe, standard output.
  bool WritesDirectly() const { return direct_; }

 private:
  bool Open();
  void Fail(const std::string& what, int error);

  std::string path_;
  std::string label_;
  std::string target_;     // the file a link names, where the output is put in place
  std::string temporary_;  // empty when writing directly, or before the first write
  bool direct_ = false;
  std::FILE* file_ = nullptr;
  std::string error_;
};

}  // namespace QuenlorTools
