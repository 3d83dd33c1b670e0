#include "tools/common/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/common/Interruption.h"
#include "tools/common/ToolError.h"

namespace QuenlorTools {
namespace {

namespace fs = std::filesystem;

// Links followed to the file they name (which may not exist yet), so that
// renaming puts the output there instead of replacing the link with a file.
// A loop of links is left for the open to report.
fs::path FollowLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) break;
    const fs::path target = fs::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

bool StandardOutputIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

// A name beside `path` that no file has yet.
std::string TemporaryNameBeside(const std::string& path) {
  std::random_device random;
  for (;;) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%08x", static_cast<unsigned>(random()));
    std::error_code error;
    const std::string candidate = path + suffix;
    if (!fs::exists(candidate, error) && !error) return candidate;
    if (error) return candidate;  // the open reports why the folder cannot be used
  }
}

}  // namespace

OutputFile::OutputFile(std::string path)
    : path_(std::move(path)), label_(path_ == "-" ? "standard output" : "'" + path_ + "'") {
  if (IsStandardOutput()) {
    if (StandardOutputIsTerminal()) {
      UsageError("-o - writes to standard output, which is a terminal; redirect it to a file or a pipe");
    }
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // bytes, not text: Windows would translate line ends
#endif
    direct_ = true;
    return;
  }
  target_ = FollowLinks(path_).string();
  std::error_code error;
  const fs::file_type type = fs::status(target_, error).type();
  if (type == fs::file_type::directory) RunError("cannot write " + label_ + ": it is a directory");
  direct_ = type != fs::file_type::regular && type != fs::file_type::not_found && type != fs::file_type::none;
}

OutputFile::~OutputFile() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    RemoveOnSecondInterruption("");
  }
}

void OutputFile::Fail(const std::string& what, int error) {
  if (error_.empty()) error_ = what + ": " + std::strerror(error);
}

bool OutputFile::Open() {
  if (file_ != nullptr) return true;
  if (!error_.empty()) return false;
  if (IsStandardOutput()) {
    file_ = stdout;
    return true;
  }
  if (!direct_) temporary_ = TemporaryNameBeside(target_);
  file_ = std::fopen((direct_ ? path_ : temporary_).c_str(), "wb");
  if (file_ == nullptr) {
    Fail("cannot write " + label_, errno);
    temporary_.clear();  // nothing was created
    return false;
  }
  if (!temporary_.empty()) {
    RemoveOnSecondInterruption(temporary_);
    // The file keeps who may read it: a replaced file's permissions, not the defaults.
    std::error_code error;
    const fs::file_status existing = fs::status(target_, error);
    if (!error && existing.type() == fs::file_type::regular) {
      fs::permissions(temporary_, existing.permissions(), error);
    }
  }
  return true;
}

bool OutputFile::Write(const void* data, std::size_t length) {
  if (!Open()) return false;
  if (std::fwrite(data, 1, length, file_) != length) Fail("writing " + label_ + " failed", errno);
  return error_.empty();
}

bool OutputFile::Flush() {
  if (file_ == nullptr) return error_.empty();
  if (std::fflush(file_) != 0) Fail("writing " + label_ + " failed", errno);
  return error_.empty();
}

void OutputFile::Commit() {
  if (!Open()) RunError(error_);  // a run that wrote nothing still leaves its (empty) file
  if (!error_.empty()) RunError(error_);
  const bool flushed = std::fflush(file_) == 0;
  const int flushError = errno;
  const bool closed = file_ == stdout || std::fclose(file_) == 0;
  const int closeError = errno;
  file_ = nullptr;
  if (!flushed || !closed) {
    Fail("writing " + label_ + " failed", flushed ? closeError : flushError);
    RunError(error_);
  }
  if (direct_) return;
  std::error_code error;
  fs::rename(temporary_, target_, error);
  if (error) RunError("cannot put the output in place as " + label_ + ": " + error.message());
  temporary_.clear();
  RemoveOnSecondInterruption("");
}

}  // namespace QuenlorTools
