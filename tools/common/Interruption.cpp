#include "tools/common/Interruption.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace QuenlorTools {
namespace {

volatile std::sig_atomic_t caughtSignal = 0;
// Written only while no file is being removed: the handler reads the path
// only when `removalReady` says that it is complete.
char removalPath[4096];
volatile std::sig_atomic_t removalReady = 0;

extern "C" void OnInterruption(int signal) {
  if (caughtSignal == 0) {
    caughtSignal = signal;
#if defined(_WIN32)
    std::signal(signal, OnInterruption);  // the Windows runtime resets the handler on each signal
#endif
    return;
  }
  // The second signal: the user insists. Only async-signal-safe calls here.
#if defined(_WIN32)
  if (removalReady != 0) std::remove(removalPath);
  std::_Exit(128 + signal);
#else
  if (removalReady != 0) unlink(removalPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
#endif
}

}  // namespace

void CatchInterruptions() {
#if defined(_WIN32)
  std::signal(SIGINT, OnInterruption);
  std::signal(SIGTERM, OnInterruption);
#else
  struct sigaction action {};
  action.sa_handler = OnInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read waiting for a pipe returns and sees the request
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool InterruptionRequested() { return caughtSignal != 0; }

const char* InterruptionName() { return caughtSignal == SIGTERM ? "SIGTERM" : "SIGINT"; }

void EndAsInterrupted() {
  const int signal = caughtSignal != 0 ? static_cast<int>(caughtSignal) : SIGINT;
  std::fflush(nullptr);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);  // where raising it does not end the process
}

void RemoveOnSecondInterruption(const std::string& path) {
  removalReady = 0;
  if (path.empty() || path.size() >= sizeof removalPath) return;
  std::memcpy(removalPath, path.c_str(), path.size() + 1);
  removalReady = 1;
}

}  // namespace QuenlorTools
