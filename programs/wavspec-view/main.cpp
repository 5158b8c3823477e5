// wavspec-view: a local server of the spectrograms of audio files, for the
// browser on this machine. The page is wavspec-plot's interactive page fed
// by this server: every view computed from the file at one column per
// screen pixel (compute/), recent ones kept within --cache-mb (cache/), the
// files served only those named (catalog/), over HTTP that asks for a
// token and a Host header of its own (server/).
//
// It prints the URL and serves until SIGINT or SIGTERM, which let the
// computing and the connections finish before it exits (so a cache file
// being written is written whole, or not at all).
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "catalog/catalog.h"
#include "options/view_options.h"
#include "server/server.h"

extern char** environ;

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "wavspec-view: %s\n", message.c_str());
  return 1;
}

// The first `threads` of the cores this process may use.
void KeepCores(int threads) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  int n = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && n < threads; cpu++)
    if (CPU_ISSET(cpu, &set)) CPU_SET(cpu, &kept), n++;
  sched_setaffinity(0, sizeof kept, &kept);
}

// The URL in the desktop's browser (xdg-open), not waited for.
void OpenInBrowser(const std::string& url) {
  char program[] = "xdg-open";
  std::string copy = url;
  char* argv[] = {program, &copy[0], nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
    std::fprintf(stderr, "wavspec-view: cannot run xdg-open: open the address above yourself\n");
}

bool Loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

}  // namespace

int main(int argc, char** argv) {
  const ViewCommandLine line = ParseViewCommandLine(argc, argv);
  if (!line.error.empty()) return Fail(line.error);
  if (!line.answer.empty()) {
    std::fputs(line.answer.c_str(), stdout);
    return 0;
  }
  const ViewOptions& options = line.options;
  Result<Catalog> catalog = Catalog::Make(options.named);
  if (catalog.failed()) return Fail(catalog.failure().message);
  if (options.threads > 0) KeepCores(options.threads);
  if (!Loopback(options.bind))
    std::fprintf(stderr,
                 "wavspec-view: warning: serving on %s: anyone who can reach it and has the address with its "
                 "token can see and listen to these files\n",
                 options.bind.c_str());
  // The stopping signals, taken by this thread alone (every thread started
  // from here on has them blocked).
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const std::string token = MakeToken();
  if (token.empty()) return Fail("cannot read random bytes for the token");
  Result<std::unique_ptr<Server>> server = Server::Start(options, catalog.take(), token);
  if (server.failed()) return Fail(server.failure().message);
  const std::string url = server.value()->Url();
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  if (options.open) OpenInBrowser(url);
  int signal = 0;
  sigwait(&stopping, &signal);
  server.value()->Stop();
  return 0;
}
