// wavspec-plot's destination when things go wrong: a full disk, a file-size
// limit, a signal at the worst moment, a reader that goes away, a terminal,
// names at the file system's limit. Each situation checks the exit, the
// message, the bytes of the image that stood there (and of its other name)
// and exactly what is left in the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;

// A name of 255 bytes, the most a Linux file system takes.
const std::string kLongName = std::string(251, 'n') + ".png";

// The two pictures: a small one, and one of about 120 KiB (noise at fine
// resolution), more than the limits below allow.
const std::vector<std::string> kSmall = {"--bare", "--width", "64", "--height", "32"};
const std::vector<std::string> kBig = {"--bare", "--width", "500", "--height", "500", "--points", "256", "--hop", "16"};

Bytes Noise() {
  std::vector<int> samples(16000);
  std::uint32_t state = 12345;
  for (int& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<int>(state >> 16) - 32768;
  }
  return MonoWav(16, samples);
}

// The old picture that stands at the image path: bytes no run writes.
Bytes OldImage(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; i++) b[i] = static_cast<unsigned char>(i * 7 % 251);
  return b;
}

enum class Before { kNothing, kImage, kHardLinked };  // at out.png (other.png the second name)
// kBeforeWritingOver: at the first change to a hard-linked image (the space
// reserved); kWhileWritingOver: at the first write over its bytes.
enum class Interrupt { kNone, kWhileDrawing, kBeforeWritingOver, kWhileWritingOver };
enum class After { kOld, kNew };  // what out.png and other.png hold

struct Situation {
  const char* name;
  Before before = Before::kNothing;
  std::size_t oldSize = 20000;
  std::string image = "out.png";  // relative to the folder, which is the run's working directory
  bool big = false;
  int tmpfsKiB = 0;  // the folder is a tmpfs of this size (root only)
  // Runs in the child before the program starts, with the input's path.
  std::function<void(const std::string& input)> inChild;
  Interrupt interrupt = Interrupt::kNone;
  int sent = 0;
  int signal = 0;  // expected to end the run
  // Expected:
  int status = 0;              // when no signal ends the run
  const char* says = nullptr;  // the one line on standard error, after "wavspec-plot: "
  After after = After::kNew;
  std::vector<std::string> left;
  bool pictureOnStandardOutput = false;

  Situation(const char* n) : name(n) {}
  Situation& With(Before b, std::size_t size = 20000) { return before = b, oldSize = size, *this; }
  Situation& Image(const std::string& i) { return image = i, *this; }
  Situation& Big() { return big = true, *this; }
  Situation& Tmpfs(int kib) { return tmpfsKiB = kib, *this; }
  Situation& Child(std::function<void(const std::string&)> f) { return inChild = std::move(f), *this; }
  Situation& Send(int s, Interrupt when) { return sent = signal = s, interrupt = when, *this; }
  Situation& Completes() { return signal = 0, *this; }  // though a signal came
  Situation& EndsBy(int s) { return signal = s, *this; }
  Situation& Fails(const char* message) { return status = 1, says = message, *this; }
  Situation& Keeps() { return after = After::kOld, *this; }
  Situation& Leaves(std::vector<std::string> names) { return left = std::move(names), *this; }
  Situation& OnStandardOutput() { return pictureOnStandardOutput = true, *this; }
};

// SIGXFSZ dumps core by default: not into the folder.
void NoCoreDumps(const std::string& = "") {
  const struct rlimit core = {0, 0};
  setrlimit(RLIMIT_CORE, &core);
}

void LimitFileSize(const std::string& = "") {
  const struct rlimit size = {20480, 20480};
  setrlimit(RLIMIT_FSIZE, &size);
  NoCoreDumps();
}

void IgnoreFileSizeSignal(const std::string&) {
  LimitFileSize();
  signal(SIGXFSZ, SIG_IGN);
}

void ClosedPipeAsOutput(bool ignoreSignal) {
  int fds[2];
  if (pipe(fds) != 0) _exit(126);
  dup2(fds[1], 1);
  close(fds[0]);
  close(fds[1]);
  signal(SIGPIPE, ignoreSignal ? SIG_IGN : SIG_DFL);
}

void AppendToInput(const std::string& input) {
  const int fd = open(input.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) _exit(126);
  dup2(fd, 1);
}

void TerminalAsOutput(const std::string&) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(126);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (terminal < 0) _exit(126);
  dup2(terminal, 1);
}

void AskToBeTraced(const std::string&) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
  // LeakSanitizer cannot work under ptrace.
  if (AddressSanitizerBuild()) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
}

void PrintTo(const Situation& c, std::ostream* out) { *out << c.name; }

std::vector<Situation> Situations() {
  const auto kOld = Before::kImage;
  const auto kLinked = Before::kHardLinked;
  return {
      // A full disk.
      Situation("disk full, new image").Tmpfs(64).Big().Fails("cannot write out.png: No space left on device"),
      // SVG and PDF reach the destination from inside cairo: the failure is
      // said once cairo is done, not in the middle of it.
      Situation("disk full, new SVG")
          .Image("out.svg")
          .Tmpfs(64)
          .Big()
          .Fails("cannot write out.svg: No space left on device"),
      Situation("disk full, new PDF")
          .Image("out.pdf")
          .Tmpfs(64)
          .Big()
          .Fails("cannot write out.pdf: No space left on device"),
      Situation("disk full, image replaced by rename")
          .With(kOld)
          .Tmpfs(128)
          .Big()
          .Fails("cannot write out.png: No space left on device")
          .Keeps()
          .Leaves({"out.png"}),
      // The picture fits beside the old one, but not over it.
      Situation("disk full, hard-linked image")
          .With(kLinked)
          .Tmpfs(200)
          .Big()
          .Fails("cannot write out.png: No space left on device")
          .Keeps()
          .Leaves({"other.png", "out.png"}),
      Situation("/dev/full").Image("/dev/full").Fails("cannot write /dev/full: No space left on device"),
      // The file-size limit.
      Situation("file-size limit, new image").Big().Child(LimitFileSize).EndsBy(SIGXFSZ),
      Situation("file-size limit, long name").Image(kLongName).Big().Child(LimitFileSize).EndsBy(SIGXFSZ),
      Situation("file-size limit, hard-linked image")
          .With(kLinked)
          .Big()
          .Child(LimitFileSize)
          .EndsBy(SIGXFSZ)
          .Keeps()
          .Leaves({"other.png", "out.png"}),
      Situation("file-size limit, SIGXFSZ ignored")
          .With(kOld)
          .Big()
          .Child(IgnoreFileSizeSignal)
          .Fails("cannot write out.png: File too large")
          .Keeps()
          .Leaves({"out.png"}),
      // Signals.
      Situation("SIGINT while drawing, hard-linked image")
          .With(kLinked)
          .Send(SIGINT, Interrupt::kWhileDrawing)
          .Keeps()
          .Leaves({"other.png", "out.png"}),
      Situation("SIGXFSZ while drawing")
          .With(kOld)
          .Child(NoCoreDumps)
          .Send(SIGXFSZ, Interrupt::kWhileDrawing)
          .Keeps()
          .Leaves({"out.png"}),
      // A crash, a library's or ours, leaves no temporary file either.
      Situation("SIGSEGV while drawing")
          .With(kOld)
          .Child(NoCoreDumps)
          .Send(SIGSEGV, Interrupt::kWhileDrawing)
          .Keeps()
          .Leaves({"out.png"}),
      Situation("SIGABRT while drawing, new image")
          .Child(NoCoreDumps)
          .Send(SIGABRT, Interrupt::kWhileDrawing)
          .Leaves({}),
      Situation("SIGPIPE while drawing, long name").Image(kLongName).Send(SIGPIPE, Interrupt::kWhileDrawing).Leaves({}),
      // Before any old byte is written over, a signal keeps the old picture;
      // once one is, it waits for the whole new one and is dropped: the run
      // ends 0, as its picture is there.
      Situation("SIGINT as a hard-linked image's space is reserved")
          .With(kLinked, 300000)
          .Big()
          .Send(SIGINT, Interrupt::kBeforeWritingOver)
          .Keeps()
          .Leaves({"other.png", "out.png"}),
      Situation("SIGINT as space for a longer picture is reserved")
          .With(kLinked, 3)
          .Big()
          .Send(SIGINT, Interrupt::kBeforeWritingOver)
          .Keeps()
          .Leaves({"other.png", "out.png"}),
      Situation("SIGINT while writing over a hard-linked image")
          .With(kLinked, 300000)
          .Big()
          .Send(SIGINT, Interrupt::kWhileWritingOver)
          .Completes()
          .Leaves({"other.png", "out.png"}),
      // Hard links: exactly the new picture, whatever the old size.
      Situation("hard-linked image, shorter picture").With(kLinked, 300000).Leaves({"other.png", "out.png"}),
      Situation("hard-linked image, longer picture").With(kLinked, 3).Big().Leaves({"other.png", "out.png"}),
      // Names.
      Situation("long name").Image(kLongName).Leaves({kLongName}),
      Situation("long name, hard-linked image")
          .Image(kLongName)
          .With(kLinked)
          .Child(LimitFileSize)
          .Big()
          .EndsBy(SIGXFSZ)
          .Keeps()
          .Leaves({kLongName, "other.png"}),
      // Only "-" itself is standard output: a name that begins with it is a file.
      Situation("a file named -.png, as ./-.png").Image("./-.png").Leaves({"-.png"}),
      // Standard output.
      Situation("dash is standard output").Image("-").OnStandardOutput(),
      Situation("dash to a pipe nobody reads")
          .Image("-")
          .Child([](const std::string&) { ClosedPipeAsOutput(false); })
          .EndsBy(SIGPIPE),
      Situation("dash to a pipe nobody reads, SIGPIPE ignored")
          .Image("-")
          .Child([](const std::string&) { ClosedPipeAsOutput(true); })
          .Fails("cannot write standard output: Broken pipe"),
      Situation("/dev/stdout to a terminal")
          .Image("/dev/stdout")
          .Child(TerminalAsOutput)
          .Fails("cannot write /dev/stdout: refusing to write a picture to a terminal"),
      Situation("dash with standard output closed")
          .Image("-")
          .Child([](const std::string&) { close(1); })
          .Fails("cannot write standard output: Bad file descriptor"),
      Situation("dash appending to the input")
          .Image("-")
          .Child(AppendToInput)
          .Fails("the image, standard output, is the input's own file: choose another destination"),
      Situation("dash to a terminal")
          .Image("-")
          .Child(TerminalAsOutput)
          .Fails("cannot write standard output: refusing to write a picture to a terminal"),
  };
}

// A tmpfs mounted over a folder for the life of the object.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, int kib) : path_(path) {
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(kib) + "k").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_ && umount(path_.c_str()) != 0) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

bool StillRunning(int pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Feeds the FIFO input a header that promises a long file, so that the run
// waits for more, and sends the signal once a temporary file has appeared
// in the folder. Gives up (and the test fails) if the run ends first.
void SignalWhileDrawing(int pid, const std::string& fifo, const std::string& folder, std::size_t namesBefore,
                        int signal) {
  int fd = -1;
  while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && StillRunning(pid))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(fd, 0) << "the run never opened its input";
  fcntl(fd, F_SETFL, 0);
  Bytes head = MonoWav(16, std::vector<int>(2000, 0));
  head[40] = 0, head[41] = 0, head[42] = 0, head[43] = 0x10;  // the data chunk claims 256 MiB
  if (write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) ADD_FAILURE() << "write";
  bool sawTemporary = false;
  for (int i = 0; i < 2000 && !sawTemporary && StillRunning(pid); i++) {
    sawTemporary = ListFolder(folder).size() > namesBefore;
    if (!sawTemporary) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(sawTemporary);
  kill(pid, signal);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(fd);
}

// Whether a system call about to run changes the file at path through one
// of the process's descriptors.
bool ChangesFile(int pid, const __ptrace_syscall_info& call, const std::string& path) {
  int fdArgument = 0;
  switch (call.entry.nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_fallocate:
    case SYS_ftruncate:
    case SYS_sendfile: break;
    case SYS_copy_file_range: fdArgument = 2; break;
    default: return false;
  }
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(call.entry.args[fdArgument]);
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string(target, static_cast<std::size_t>(n)) == path;
}

// The run is traced (it asked in AskToBeTraced): its main thread goes on
// from system-call stop to system-call stop (the entry of each call and its
// return) until now() says this is the moment; the signal is sent there and
// the run let go. False when that moment never came (or tracing is not
// allowed here). The run is never reaped here.
bool SignalWhen(int pid, int signal, const std::function<bool(const __ptrace_syscall_info&)>& now) {
  bool first = true;
  int deliver = 0;
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) return false;
    if (info.si_code != CLD_TRAPPED && info.si_code != CLD_STOPPED) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    if (first) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      first = false;
    }
    const int stop = WSTOPSIG(status), event = status >> 16;
    if (event == PTRACE_EVENT_EXIT) {
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      return false;
    }
    if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info call = {};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) > 0 &&
          (call.op == PTRACE_SYSCALL_INFO_ENTRY || call.op == PTRACE_SYSCALL_INFO_EXIT) && now(call)) {
        kill(pid, signal);
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        return true;
      }
    } else if (stop != SIGTRAP) {
      deliver = stop;  // a signal of the run's own: pass it on
    }
    ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    deliver = 0;
  }
}

class DestinationSituation : public ::testing::TestWithParam<Situation> {
 protected:
  static void SetUpTestSuite() {
    const TempDir scratch;
    scratch.Write("tone.wav", MonoWav(16, Tone()));
    scratch.Write("noise.wav", Noise());
    for (bool big : {false, true}) {
      std::vector<std::string> args = big ? kBig : kSmall;
      args.push_back(scratch.Path(big ? "noise.wav" : "tone.wav"));
      args.push_back(scratch.Path("reference.png"));
      const RunResult r = RunProgram(kTool, args);
      ASSERT_EQ(r.status, 0) << r.errors;
      (big ? BigPicture : SmallPicture) = ReadFile(scratch.Path("reference.png"));
    }
  }
  static std::vector<int> Tone() {
    std::vector<int> samples(4000);
    for (std::size_t i = 0; i < samples.size(); i++)
      samples[i] = static_cast<int>(std::lround(16000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 8000)));
    return samples;
  }
  static Bytes SmallPicture, BigPicture;
};

Bytes DestinationSituation::SmallPicture, DestinationSituation::BigPicture;

ino_t Inode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

time_t ModificationTime(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

TEST_P(DestinationSituation, EndsCleanlyAndKeepsOrReplacesTheImageWhole) {
  const Situation& c = GetParam();
  // AddressSanitizer takes a crash's signal for its report, and ends the run
  // with its own status.
  if (AddressSanitizerBuild() && (c.signal == SIGSEGV || c.signal == SIGABRT))
    GTEST_SKIP() << "AddressSanitizer reports a crash itself";
  const TempDir inputs, outer;
  const std::string folder = c.tmpfsKiB > 0 ? outer.Path("disk") : outer.Path("");
  std::unique_ptr<SmallDisk> disk;
  if (c.tmpfsKiB > 0) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    disk = std::make_unique<SmallDisk>(folder, c.tmpfsKiB);
    if (!disk->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const std::string imagePath = folder + "/" + (c.image.rfind("./", 0) == 0 ? c.image.substr(2) : c.image);
  const Bytes old = OldImage(c.oldSize);
  if (c.before != Before::kNothing) {
    const int fd = open(imagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    // A time in the past, so that a run that touches it shows.
    const struct timespec past[2] = {{1577836800, 0}, {1577836800, 0}};
    ASSERT_EQ(futimens(fd, past), 0);
    close(fd);
  }
  if (c.before == Before::kHardLinked) {
    ASSERT_EQ(link(imagePath.c_str(), (folder + "/other.png").c_str()), 0);
  }
  const std::size_t namesBefore = ListFolder(folder).size();

  std::string input;
  const Bytes audio = c.big ? Noise() : MonoWav(16, Tone());
  if (c.interrupt == Interrupt::kWhileDrawing) {
    input = inputs.Path("in.fifo");
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  } else {
    input = inputs.Write("in.wav", audio);
  }
  std::vector<std::string> args = c.big ? kBig : kSmall;
  args.push_back(input);
  args.push_back(c.image);

  std::function<void(const std::string&)> prepareChild = c.inChild;
  const bool traced = c.interrupt == Interrupt::kBeforeWritingOver || c.interrupt == Interrupt::kWhileWritingOver;
  std::function<void(int)> whileRunning;
  bool reachedTheMoment = true;
  if (c.interrupt == Interrupt::kWhileDrawing) {
    whileRunning = [&](int pid) { SignalWhileDrawing(pid, input, folder, namesBefore, c.sent); };
  } else if (traced) {
    char real[PATH_MAX];
    ASSERT_NE(realpath(imagePath.c_str(), real), nullptr);
    const std::string target = real;
    prepareChild = AskToBeTraced;
    const bool overBytes = c.interrupt == Interrupt::kWhileWritingOver;
    whileRunning = [&, target, overBytes](int pid) {
      reachedTheMoment = SignalWhen(pid, c.sent, [&](const __ptrace_syscall_info& call) {
        return call.op == PTRACE_SYSCALL_INFO_ENTRY && ChangesFile(pid, call, target) &&
               (!overBytes || (call.entry.nr == SYS_pwrite64 && static_cast<off_t>(call.entry.args[3]) == 0));
      });
    };
  }
  std::function<void()> inChild;
  if (prepareChild) inChild = [&] { prepareChild(input); };
  const RunResult r = RunProgram(kTool, args, "", folder, 30, inChild, whileRunning);
  if (traced && r.status == 125) GTEST_SKIP() << "ptrace is not allowed here";
  EXPECT_TRUE(reachedTheMoment) << "the run never wrote to the image";

  if (c.signal != 0) {
    EXPECT_EQ(r.signal, c.signal) << r.errors;
  } else {
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status) << r.errors;
  }
  EXPECT_EQ(r.errors, c.says != nullptr ? std::string("wavspec-plot: ") + c.says + "\n" : "");
  const Bytes& picture = c.big ? BigPicture : SmallPicture;
  if (c.pictureOnStandardOutput) {
    EXPECT_TRUE(Bytes(r.output.begin(), r.output.end()) == picture) << r.output.size() << " bytes";
  } else {
    EXPECT_EQ(r.output, "");
  }

  const bool replaced = c.signal == 0 && c.status == 0 && !c.pictureOnStandardOutput;
  if (c.before != Before::kNothing || replaced) {
    const Bytes now = ReadFile(imagePath);
    const Bytes& expected = c.after == After::kOld ? old : picture;
    EXPECT_TRUE(now == expected) << now.size() << " bytes, expected " << expected.size();
    if (c.after == After::kOld) {
      EXPECT_EQ(ModificationTime(imagePath), 1577836800) << "an image kept looks untouched";
    }
  }
  if (c.before == Before::kHardLinked) {
    EXPECT_EQ(Inode(imagePath), Inode(folder + "/other.png")) << "the names stay links of one file";
    EXPECT_TRUE(ReadFile(folder + "/other.png") == ReadFile(imagePath));
  }
  EXPECT_EQ(ListFolder(folder), c.left);
  if (c.interrupt != Interrupt::kWhileDrawing) {
    EXPECT_TRUE(ReadFile(input) == audio) << "the input is untouched";
  }
}

INSTANTIATE_TEST_SUITE_P(Situations, DestinationSituation, ::testing::ValuesIn(Situations()), ByCaseName());

// A signal at each system-call stop of the run's main thread (the entry of
// a call, then its return), one run per stop, from the first sync or
// reservation of the commit to the end of the run: whatever the moment,
// the run ends 0 with the new picture under every name, or by the signal
// with the old one untouched; never by the signal once the new picture is
// in place (a script would take the old one for still there). And the
// moments fall in two runs: killed up to a point, then complete.
struct CommitCase {
  const char* name;
  Before before;
  std::size_t oldSize;
  int signal;
};

void PrintTo(const CommitCase& c, std::ostream* out) { *out << c.name; }

class SignalAroundTheCommit : public ::testing::TestWithParam<CommitCase> {};

bool CommitBegins(const __ptrace_syscall_info& call) {
  return call.op == PTRACE_SYSCALL_INFO_ENTRY && (call.entry.nr == SYS_fsync || call.entry.nr == SYS_fallocate);
}

TEST_P(SignalAroundTheCommit, EndsZeroWithTheNewPictureOrBySignalWithTheOld) {
  const CommitCase& c = GetParam();
  const TempDir inputs;
  const std::string input = inputs.Write("in.wav", Noise());
  std::vector<std::string> args = kSmall;
  args.push_back(input);
  args.push_back("out.png");
  Bytes picture;
  {
    const TempDir scratch;
    const RunResult r = RunProgram(kTool, args, "", scratch.Path(""));
    ASSERT_EQ(r.status, 0) << r.errors;
    picture = ReadFile(scratch.Path("out.png"));
  }
  const Bytes old = OldImage(c.oldSize);
  const std::vector<std::string> names = c.before == Before::kHardLinked
                                             ? std::vector<std::string>{"other.png", "out.png"}
                                             : std::vector<std::string>{"out.png"};

  const auto started = std::chrono::steady_clock::now();
  int killed = 0, completed = 0;
  bool killedAfterCompleting = false;
  for (int moment = 0;; moment++) {
    ASSERT_LT(moment, 400) << "the run never ended";
    SCOPED_TRACE("signal at stop " + std::to_string(moment) + " of the commit");
    const TempDir dir;
    const std::string folder = dir.Path("");
    const std::string image = dir.Path("out.png");
    {
      const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
      const struct timespec past[2] = {{1577836800, 0}, {1577836800, 0}};
      ASSERT_EQ(futimens(fd, past), 0);
      close(fd);
    }
    if (c.before == Before::kHardLinked) {
      ASSERT_EQ(link(image.c_str(), dir.Path("other.png").c_str()), 0);
    }

    bool reached = false;
    const RunResult r = RunProgram(
        kTool, args, "", folder, 30, [&] { AskToBeTraced(input); },
        [&](int pid) {
          int stops = -1;
          reached = SignalWhen(pid, c.signal, [&](const __ptrace_syscall_info& call) {
            if (stops < 0 && CommitBegins(call)) stops = 0;
            return stops >= 0 && stops++ == moment;
          });
        });
    if (r.status == 125) GTEST_SKIP() << "ptrace is not allowed here";

    EXPECT_EQ(ListFolder(folder), names) << "no temporary file is left";
    if (c.before == Before::kHardLinked) {
      EXPECT_EQ(Inode(image), Inode(dir.Path("other.png")));
    }
    if (r.signal != 0) {
      EXPECT_TRUE(reached);
      EXPECT_EQ(r.signal, c.signal);
      EXPECT_TRUE(ReadFile(image) == old) << "killed, yet the old picture is gone";
      EXPECT_EQ(ModificationTime(image), 1577836800);
      killed++;
      killedAfterCompleting = killedAfterCompleting || completed > 0;
    } else {
      EXPECT_EQ(r.status, 0) << r.errors;
      EXPECT_EQ(r.errors, "");
      EXPECT_TRUE(ReadFile(image) == picture) << "ended 0 without the new picture";
      completed++;
    }
    if (::testing::Test::HasFailure()) break;
    if (!reached) break;  // the run ended before this moment: all are done
  }
  EXPECT_GT(killed, 0) << "no moment came early enough to keep the old picture";
  EXPECT_GT(completed, 1) << "no signal came once the picture was in place";
  EXPECT_FALSE(killedAfterCompleting) << "a later signal ended a run that an earlier one let finish";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("runs", killed + completed);
  EXPECT_LT(seconds, 20) << killed + completed << " runs";
}

INSTANTIATE_TEST_SUITE_P(Commits, SignalAroundTheCommit,
                         ::testing::Values(CommitCase{"renamed into place", Before::kImage, 20000, SIGTERM},
                                           CommitCase{"written over a hard-linked image, shorter picture",
                                                      Before::kHardLinked, 20000, SIGTERM},
                                           CommitCase{"written over a hard-linked image, longer picture",
                                                      Before::kHardLinked, 3, SIGHUP}),
                         ByCaseName());

// "-" as the input is standard input, not a file named "-" in the folder:
// a picture appended to standard input's own file is refused, and an image
// that a file named "-" links to is no input of the run.
TEST(StandardInput, IsTheInputWhateverTheFolderHolds) {
  const TempDir dir;
  const Bytes wav = MonoWav(16, std::vector<int>(4000, 100));
  const std::string self = dir.Write("self.wav", wav);
  const RunResult appended = RunProgram(kTool, {"-", "-"}, "", dir.Path(""), 30, [&self] {
    const int in = open(self.c_str(), O_RDONLY), out = open(self.c_str(), O_WRONLY | O_APPEND);
    if (in < 0 || out < 0 || dup2(in, 0) != 0 || dup2(out, 1) != 1) _exit(126);
  });
  EXPECT_EQ(appended.status, 1);
  EXPECT_EQ(appended.errors,
            "wavspec-plot: the image, standard output, is the input's own file: choose another destination\n");
  EXPECT_TRUE(ReadFile(self) == wav);

  const std::string other = dir.Write("other.wav", wav);
  dir.Write("img.png", Bytes{'o', 'l', 'd'});
  ASSERT_EQ(link(dir.Path("img.png").c_str(), dir.Path("-").c_str()), 0);
  const RunResult linked = RunProgram(kTool, {"-", "img.png"}, "", dir.Path(""), 30, [&other] {
    const int in = open(other.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) != 0) _exit(126);
  });
  EXPECT_EQ(linked.status, 0) << linked.errors;
}

}  // namespace
