#include "output/destination.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/failure.h"
#include "core/write_all.h"
#include "core/names.h"

namespace {

enum class Kind {
  kRename,          // a temporary file renamed into place
  kInPlace,         // a temporary file copied over the image (hard links)
  kDirect,          // a character device or FIFO, written straight into
  kStandardOutput,  // "-"
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");

// The temporary file's name, for the signal handler (no allocation there):
// room for the image's path and the longest suffix.
char TemporaryPath[PATH_MAX + 32] = "";
std::atomic<int> HaveTemporary{0};
// While the picture is written over a hard-linked image, a stopping signal
// that reaches another thread waits in Held for the end of it; the main
// thread has them blocked.
std::atomic<int> Holding{0};
std::atomic<int> Held{0};
// Set, with the stopping signals held, once the new picture is in place: a
// stopping signal from then on is dropped, and the run ends 0 as it would
// have a moment later, since a status of 130 or 143 tells a script that
// the old picture is still there.
std::atomic<int> Done{0};

const int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE};
// The signals of a crash (ours or a library's, such as cairo's when its
// memory runs out while it finishes a document): the temporary file goes,
// and the crash goes on to what handled it before (the default, or a
// sanitizer's report).
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
struct sigaction BeforeCrash[sizeof kCrashSignals / sizeof kCrashSignals[0]];

Kind Where = Kind::kRename;
int Fd = -1;         // what the picture is written to as it is made
int ImageFd = -1;    // kInPlace: the image itself, open from the start
std::string Shown;   // the image as the messages name it
std::string Target;  // the file the picture becomes (a symlink's end)
off_t Written = 0;   // bytes of the picture so far

// Ends the process as the signal does by default. Async-signal-safe.
void Stop(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  // From a handler the signal is blocked: unblocked, it ends the process here.
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
}

void RemoveTemporary() {
  if (HaveTemporary.exchange(0)) unlink(TemporaryPath);
}

extern "C" void RemoveTemporaryAndStop(int signal) {
  if (Done.load()) return;
  if (Holding.load()) {
    Held.store(signal);
    // Still holding: the end of the hold finds it. Otherwise the hold
    // ended while the signal was being kept, and whichever of the two
    // takes it back acts on it.
    if (Holding.load() || Held.exchange(0) == 0) return;
    if (Done.load()) return;
  }
  RemoveTemporary();
  Stop(signal);
}

extern "C" void RemoveTemporaryAndCrash(int signal, siginfo_t* info, void*) {
  RemoveTemporary();
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; i++)
    if (kCrashSignals[i] == signal) sigaction(signal, &BeforeCrash[i], nullptr);
  // A fault returns to the faulting instruction, which faults again under
  // the handler from before (abort raises again by itself); a signal sent
  // by kill or raise is sent again.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

sigset_t StoppingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStoppingSignals) sigaddset(&set, signal);
  return set;
}

// The stopping signals wait while one of these lives; one that came in the
// meantime then removes the temporary file and ends the run (a Die in the
// meantime wins), unless the picture was put in place meanwhile (Done).
class StoppingSignalsHeld {
 public:
  StoppingSignalsHeld() {
    const sigset_t set = StoppingSet();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
    Holding.store(1);
  }
  ~StoppingSignalsHeld() {
    Holding.store(0);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    if (const int signal = Held.exchange(0)) RemoveTemporaryAndStop(signal);
  }
  StoppingSignalsHeld(const StoppingSignalsHeld&) = delete;
  StoppingSignalsHeld& operator=(const StoppingSignalsHeld&) = delete;

  // Whether a stopping signal has come since the hold began: kept by
  // another thread's handler, or waiting on this one.
  static bool SignalWaiting() {
    if (Held.load() != 0) return true;
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int signal : kStoppingSignals)
      if (sigismember(&pending, signal) == 1) return true;
    return false;
  }

 private:
  sigset_t previous_;
};

void CatchStoppingSignals() {
  for (int signal : kStoppingSignals) {
    struct sigaction action = {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_IGN) continue;
    action.sa_handler = RemoveTemporaryAndStop;
    action.sa_mask = StoppingSet();
    // A held signal returns from the handler: the other threads' reads and
    // writes go on.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; i++) {
    struct sigaction action = {};
    action.sa_sigaction = RemoveTemporaryAndCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER | SA_SIGINFO;
    sigaction(kCrashSignals[i], &action, &BeforeCrash[i]);
  }
}

std::string Reason(int error) { return std::strerror(error); }

Failure CannotWrite(int error, const std::string& more = "") {
  return Failure::Output("cannot write " + Shown + ": " + Reason(error) + more);
}

// The file a symlink chain at path ends at, even when it does not exist yet
// (a dangling link names the file to create). Relative links are taken
// from the link's own folder.
Result<std::string> FollowLinks(const std::string& path) {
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
  return Failure::Output("cannot write " + Printable(path) + ": too many levels of symbolic links");
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }


// Bytes from .. to of the temporary file to the same place in the image.
bool CopyToImage(off_t from, off_t to) {
  static unsigned char buffer[1 << 18];
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - from, off_t{sizeof buffer}));
    const ssize_t n = pread(Fd, buffer, want, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (!WriteAll(ImageFd, buffer, static_cast<std::size_t>(n), &from)) return false;
  }
  return true;
}

// Makes the temporary file in Target's folder: Target.XXXXXX, or, when the
// name is too long for the file system, .wavspec-plot-XXXXXX. The stopping
// signals wait meanwhile, so that none falls between the file's creation
// and HaveTemporary.
int MakeTemporary() {
  const sigset_t stopping = StoppingSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopping, &previous);
  std::snprintf(TemporaryPath, sizeof TemporaryPath, "%s.XXXXXX", Target.c_str());
  int fd = mkstemp(TemporaryPath);
  if (fd < 0 && errno == ENAMETOOLONG) {
    const std::size_t slash = Target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : Target.substr(0, slash + 1);
    std::snprintf(TemporaryPath, sizeof TemporaryPath, "%s.wavspec-plot-XXXXXX", folder.c_str());
    fd = mkstemp(TemporaryPath);
  }
  const int error = errno;
  if (fd >= 0) HaveTemporary.store(1);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return fd;
}

Failure OpenStandardOutput(const struct stat* input) {
  Shown = "standard output";
  Where = Kind::kStandardOutput;
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0) return CannotWrite(errno);
  // Not open for writing: closed when the run began, and since taken by
  // another file (the input, say).
  if ((fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY) return CannotWrite(EBADF);
  if (isatty(STDOUT_FILENO))
    return Failure::Output("cannot write standard output: refusing to write a picture to a terminal");
  if (input != nullptr && SameFile(info, *input))
    return Failure::Output("the image, standard output, is the input's own file: choose another destination");
  if (S_ISDIR(info.st_mode)) return CannotWrite(EISDIR);
  Fd = STDOUT_FILENO;
  return Failure::None();
}

// Gives the image back its old size, and its old modification time, so
// that nothing takes it for a new picture.
void RestoreImage(const struct stat& before) {
  if (ftruncate(ImageFd, before.st_size) != 0) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  futimens(ImageFd, times);
}

// The picture, complete in the temporary file, written over the image's
// own bytes so that its other names see it too (see destination.h).
Failure WriteOverImage() {
  struct stat before;
  if (fstat(ImageFd, &before) != 0) return CannotWrite(errno);
  const off_t old = before.st_size, size = Written;
  const StoppingSignalsHeld held;
  int reserved;
  while ((reserved = fallocate(ImageFd, FALLOC_FL_KEEP_SIZE, 0, size)) != 0 && errno == EINTR) {}
  if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
    const int error = errno;
    RestoreImage(before);  // gives back what was reserved past the end
    return CannotWrite(error);
  }
  // Without fallocate, the bytes past the old end show whether the new
  // size fits, before any old byte goes.
  if (size > old && (!CopyToImage(old, size) || fsync(ImageFd) != 0)) {
    const int error = errno;
    RestoreImage(before);
    return CannotWrite(error);
  }
  // The last moment at which a signal can still keep the old picture: it
  // ends the run as the hold ends, with the image as it was.
  if (StoppingSignalsHeld::SignalWaiting()) {
    RestoreImage(before);
    return CannotWrite(EINTR);
  }
  if (!CopyToImage(0, std::min(old, size)) || (size < old && ftruncate(ImageFd, size) != 0) || fsync(ImageFd) != 0 ||
      close(ImageFd) != 0)
    return CannotWrite(errno, " while writing over it: it may now hold part of the new picture");
  Done.store(1);
  ImageFd = -1;
  close(Fd);
  RemoveTemporary();
  return Failure::None();
}

}  // namespace

Failure OpenDestination(const std::string& image, const std::string& input) {
  struct stat inputInfo, imageInfo;
  // "-" is standard input, whatever file named "-" the folder holds.
  const bool haveInput = input == "-" ? fstat(0, &inputInfo) == 0 && S_ISREG(inputInfo.st_mode)
                                      : stat(input.c_str(), &inputInfo) == 0;
  if (image == "-") return OpenStandardOutput(haveInput ? &inputInfo : nullptr);
  Shown = Printable(image);
  const bool imageExists = stat(image.c_str(), &imageInfo) == 0;
  if (imageExists && haveInput && SameFile(imageInfo, inputInfo))
    return Failure::Output("the image " + Shown + " is the input's own file: choose another name");
  if (imageExists && S_ISDIR(imageInfo.st_mode))
    return Failure::Output("cannot write " + Shown + ": it is a directory");
  if (imageExists && (S_ISCHR(imageInfo.st_mode) || S_ISFIFO(imageInfo.st_mode))) {
    Fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (Fd < 0) return CannotWrite(errno);
    if (isatty(Fd)) return Failure::Output("cannot write " + Shown + ": refusing to write a picture to a terminal");
    Where = Kind::kDirect;
    return Failure::None();
  }
  if (imageExists && !S_ISREG(imageInfo.st_mode))
    return Failure::Output("cannot write " + Shown + ": not a regular file, character device or FIFO");

  Result<std::string> target = FollowLinks(image);
  if (target.failed()) return target.failure();
  Target = target.take();
  if (Target.size() > PATH_MAX) return CannotWrite(ENAMETOOLONG);
  if (imageExists && imageInfo.st_nlink > 1) {
    // Open now, so that an image that cannot be written is refused before
    // the work rather than after it.
    ImageFd = open(Target.c_str(), O_WRONLY | O_CLOEXEC);
    if (ImageFd < 0) return CannotWrite(errno);
    Where = Kind::kInPlace;
  }
  AtFailure(RemoveTemporary);
  CatchStoppingSignals();
  Fd = MakeTemporary();
  if (Fd < 0) return CannotWrite(errno);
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
  if (fchmod(Fd, mode) != 0) return CannotWrite(errno);
  return Failure::None();
}

Failure WriteDestination(const unsigned char* bytes, std::size_t count) {
  if (!WriteAll(Fd, bytes, count)) return CannotWrite(errno);
  Written += static_cast<off_t>(count);
  return Failure::None();
}

bool DestinationSeekable() { return Where == Kind::kRename || Where == Kind::kInPlace; }

Failure WriteDestinationAt(std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
  off_t at = static_cast<off_t>(offset);
  if (!WriteAll(Fd, bytes, count, &at)) return CannotWrite(errno);
  return Failure::None();
}

Failure SetDestinationSize(std::uint64_t size) {
  if (ftruncate(Fd, static_cast<off_t>(size)) != 0) return CannotWrite(errno);
  Written = static_cast<off_t>(size);
  return Failure::None();
}

Failure CommitDestination() {
  switch (Where) {
    case Kind::kDirect:
    case Kind::kStandardOutput:
      if (close(Fd) != 0) return CannotWrite(errno);
      return Failure::None();
    case Kind::kInPlace: return WriteOverImage();
    case Kind::kRename: break;
  }
  // On disk before it takes the old picture's name, so that a crash leaves
  // one or the other, never an empty file.
  if (fsync(Fd) != 0 || close(Fd) != 0) return CannotWrite(errno);
  const StoppingSignalsHeld held;
  if (std::rename(TemporaryPath, Target.c_str()) != 0) return CannotWrite(errno);
  HaveTemporary.store(0);
  Done.store(1);
  return Failure::None();
}
