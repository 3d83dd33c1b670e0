/*
 * Output goes through two stages: Write sends bytes to a temporary file, and Commit renames it
 * over the target. Both call Open first, which does nothing when a file is already open. error_ is
 * sticky: once it is set, Write returns false and Commit throws. The destructor deletes whatever
 * temporary_ still names, so that member must be cleared after a successful rename.
 */
#include "tools/quenlor-encode/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "tools/quenlor-encode/ToolError.h"

namespace QuenlorEncode {
namespace {

namespace fs = std::filesystem;

// A name beside `path` that no file has yet.
std::string TemporaryNameBeside(const std::string& path) {
  std::random_device random;
  for (;;) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%08x", static_cast<unsigned>(random()));
    std::error_code error;
    const std::string candidate = path + suffix;
    // A false result can also mean that the check failed, so error is looked at too; without the
    // throw below, a lasting failure would loop forever.
    if (!fs::exists(candidate, error) && !error) return candidate;
    if (error) RunError("cannot write '" + path + "': " + error.message());
  }
}

}  // namespace

OutputFile::OutputFile(std::string path, const std::string& input) : path_(std::move(path)) {
  std::error_code error;
  const fs::file_status status = fs::status(path_, error);
  if (status.type() == fs::file_type::directory) UsageError("-o '" + path_ + "' is a directory");
  // The same file under another name (a link, "./x") counts too.
  if (!input.empty() && input != "-" && fs::equivalent(input, path_, error)) {
    UsageError("-o '" + path_ + "' is the input file; the output needs a file of its own");
  }
  // When the status cannot be read (none), the path is treated like a regular file, and a real
  // problem surfaces in Open.
  direct_ = status.type() != fs::file_type::regular && status.type() != fs::file_type::not_found &&
            status.type() != fs::file_type::none;
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool OutputFile::Open() {
  if (file_ != nullptr) return true;
  // A failed open is not tried again, so error_ keeps the first reason.
  if (!error_.empty()) return false;
  if (!direct_) temporary_ = TemporaryNameBeside(path_);
  file_ = std::fopen((direct_ ? path_ : temporary_).c_str(), "wb");
  if (file_ == nullptr) {
    error_ = "cannot write '" + path_ + "': " + std::strerror(errno);
    temporary_.clear();  // nothing was created
    return false;
  }
  return true;
}

bool OutputFile::Write(const std::uint8_t* data, std::size_t length) {
  if (!Open()) return false;
  if (std::fwrite(data, 1, length, file_) != length) {
    if (error_.empty()) error_ = "writing '" + path_ + "' failed: " + std::strerror(errno);
    return false;
  }
  return error_.empty();
}

void OutputFile::Commit() {
  if (!Open()) RunError(error_);  // a run that wrote nothing still leaves its (empty) file
  if (!error_.empty()) RunError(error_);
  const bool flushed = std::fflush(file_) == 0;
  // errno is saved after each call, because fclose can overwrite the value fflush left.
  const int flushError = errno;
  const bool closed = std::fclose(file_) == 0;
  const int closeError = errno;
  // fclose ends the stream even when it fails; the destructor must not close it again.
  file_ = nullptr;
  if (!flushed || !closed) {
    RunError("writing '" + path_ + "' failed: " + std::strerror(flushed ? closeError : flushError));
  }
  if (direct_) return;
  std::error_code error;
  fs::rename(temporary_, path_, error);
  if (error) RunError("cannot put the output in place as '" + path_ + "': " + error.message());
  temporary_.clear();
}

}  // namespace QuenlorEncode
