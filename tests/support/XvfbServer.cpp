#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace QuenlorTest {

bool XvfbServer::Installed() {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool XvfbServer::Start(int width, int height, std::string& whyNot) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    whyNot = "cannot make a pipe";
    return false;
  }
  fcntl(pipeEnds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(pipeEnds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -displayfd lets the server take the first free display number and tell
  // it once it accepts connections, so parallel tests need no agreement.
  std::vector<std::string> arguments{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its start-up chatter
  const int spawned = posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    server_ = 0;
    whyNot = std::string("cannot start Xvfb: ") + std::strerror(spawned);
    return false;
  }
  std::string number;
  pollfd ready{pipeEnds[0], POLLIN, 0};
  char c = 0;
  while (poll(&ready, 1, /*timeout ms=*/10000) == 1 && read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipeEnds[0]);
  if (c != '\n' || number.empty()) {
    whyNot = "Xvfb did not report its display within 10 seconds";
    return false;
  }
  displayName_ = ":" + number;
  return true;
}

XvfbServer::~XvfbServer() {
  if (server_ <= 0) return;
  kill(server_, SIGTERM);
  waitpid(server_, nullptr, 0);
}

}  // namespace QuenlorTest
