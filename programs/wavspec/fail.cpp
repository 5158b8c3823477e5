#include "fail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The guarded output's descriptor, when it is a regular file; -1 otherwise.
volatile std::sig_atomic_t GuardedOutput = -1;

const int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Only async-signal-safe calls: ftruncate, signal, raise. The signal stays
// blocked until the handler returns, and then ends the process with its
// default action.
extern "C" void EmptyOutputAndStop(int signal) {
  if (GuardedOutput >= 0 && ftruncate(GuardedOutput, 0) != 0) {
    // Nothing more can be done from here.
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void GuardOutput(int fd) {
  struct stat info;
  GuardedOutput = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fd : -1;
  if (GuardedOutput < 0) return;
  for (int signal : kStoppingSignals) {
    struct sigaction action = {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_IGN) continue;  // started with it ignored (nohup, or a write error instead of SIGXFSZ)
    action.sa_handler = EmptyOutputAndStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
  }
}

void Fail(const char* message) {
  std::fputs(message, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (GuardedOutput >= 0) {
    // Records already written go with the truncation, and those still
    // buffered for the output are dropped by _exit.
    if (ftruncate(GuardedOutput, 0) != 0) {
      // Nothing more can be done; the status still says the run failed.
    }
    _exit(1);
  }
  std::exit(1);
}
