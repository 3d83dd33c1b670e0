// An Xvfb of our own for the tests and benchmarks of the X11 desktop, on the
// first free display number; stopped when this object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace QuenlorTest {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  static bool Installed();  // an Xvfb on PATH
  // Starts a 24-bit screen and waits (at most 10 seconds) until it accepts
  // connections. False with the reason otherwise.
  bool Start(int width, int height, std::string& whyNot);
  const std::string& DisplayName() const { return displayName_; }
  pid_t ProcessId() const { return server_; }  // 0 when not running

 private:
  pid_t server_ = 0;
  std::string displayName_;
};

}  // namespace QuenlorTest
