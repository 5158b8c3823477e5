#include "destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fail.h"

namespace {

// The temporary file's name, for the signal handler (no allocation there).
char TemporaryPath[PATH_MAX + 16] = "";
volatile std::sig_atomic_t HaveTemporary = 0;

int Fd = -1;           // what the picture is written to
std::string Target;    // the file the temporary one becomes
bool InPlace = false;  // copy into Target instead of renaming (hard links)
bool Direct = false;   // a device or FIFO, written straight into

extern "C" void RemoveTemporaryAndStop(int signal) {
  if (HaveTemporary) unlink(TemporaryPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void RemoveTemporary() {
  if (!HaveTemporary) return;
  HaveTemporary = 0;
  unlink(TemporaryPath);
}

std::string Reason(int error) { return std::strerror(error); }

// The file a symlink chain at path ends at, even when it does not exist yet
// (a dangling link names the file to create). Relative links are taken
// from the link's own folder.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; depth++) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    if (n < 0) return current;
    target[n] = '\0';
    if (target[0] == '/') {
      current = target;
    } else {
      const std::size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
  }
  Die("cannot write " + path + ": too many levels of symbolic links");
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void CatchStoppingSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action = {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_IGN) continue;
    action.sa_handler = RemoveTemporaryAndStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void OpenDestination(const std::string& image, const std::string& input) {
  struct stat inputInfo, imageInfo;
  const bool imageExists = stat(image.c_str(), &imageInfo) == 0;
  if (imageExists && stat(input.c_str(), &inputInfo) == 0 && SameFile(imageInfo, inputInfo))
    Die("the image " + image + " is the input's own file: choose another name");
  if (imageExists && S_ISDIR(imageInfo.st_mode)) Die("cannot write " + image + ": it is a directory");
  if (imageExists && (S_ISCHR(imageInfo.st_mode) || S_ISFIFO(imageInfo.st_mode))) {
    Fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (Fd < 0) Die("cannot write " + image + ": " + Reason(errno));
    Direct = true;
    return;
  }
  if (imageExists && !S_ISREG(imageInfo.st_mode))
    Die("cannot write " + image + ": not a regular file, character device or FIFO");

  Target = FollowLinks(image);
  InPlace = imageExists && imageInfo.st_nlink > 1;
  if (Target.size() > PATH_MAX) Die("cannot write " + image + ": " + Reason(ENAMETOOLONG));
  std::snprintf(TemporaryPath, sizeof TemporaryPath, "%s.XXXXXX", Target.c_str());
  AtFailure(RemoveTemporary);
  CatchStoppingSignals();
  // Blocked while the name is made, so that a signal cannot fall between
  // the file's creation and HaveTemporary.
  sigset_t stopping, previous;
  sigemptyset(&stopping);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, signal);
  sigprocmask(SIG_BLOCK, &stopping, &previous);
  Fd = mkstemp(TemporaryPath);
  const int error = errno;
  if (Fd >= 0) HaveTemporary = 1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (Fd < 0) Die("cannot write " + image + ": " + Reason(error));
  // mkstemp makes the file private: give it the permissions the file it
  // replaces had, or those a new file gets.
  mode_t mode;
  if (imageExists) {
    mode = imageInfo.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(Fd, mode) != 0) Die("cannot write " + image + ": " + Reason(errno));
}

bool WriteDestination(const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(Fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void CommitDestination() {
  if (Direct) {
    if (close(Fd) != 0) Die("cannot write the image: " + Reason(errno));
    return;
  }
  // On disk before it takes the old picture's name, so that a crash leaves
  // one or the other, never an empty file.
  if (fsync(Fd) != 0 || close(Fd) != 0) Die("cannot write " + Target + ": " + Reason(errno));
  if (InPlace) {
    // The other names of the file keep seeing it: copy the finished
    // picture over its contents.
    const int from = open(TemporaryPath, O_RDONLY | O_CLOEXEC);
    const int to = open(Target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (from < 0 || to < 0) Die("cannot write " + Target + ": " + Reason(errno));
    Fd = to;
    unsigned char buffer[1 << 16];
    for (ssize_t n; (n = read(from, buffer, sizeof buffer)) != 0;) {
      if (n < 0 || !WriteDestination(buffer, static_cast<std::size_t>(n)))
        Die("cannot write " + Target + ": " + Reason(errno));
    }
    close(from);
    if (close(to) != 0) Die("cannot write " + Target + ": " + Reason(errno));
    RemoveTemporary();
    return;
  }
  if (std::rename(TemporaryPath, Target.c_str()) != 0) Die("cannot write " + Target + ": " + Reason(errno));
  HaveTemporary = 0;
}
