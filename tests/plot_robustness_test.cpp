// wavspec-plot under hostile files, odd names, extreme options and failing
// resources: each situation ends in its one sound outcome, with an existing
// image left as it was unless a new one replaces it whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pictures.h"
#include "test_support.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;
const Bytes kOldImage = {'o', 'l', 'd', ' ', 'i', 'm', 'a', 'g', 'e'};

double Sweep(long i, int rate) {
  const double t = static_cast<double>(i) / rate;
  return 0.5 * std::sin(2 * M_PI * (200 + 400 * t) * t);
}

struct Situation {
  const char* name;
  // Makes the input in the folder; returns the arguments (IMAGE for the
  // image's path), or an empty list to skip the case.
  std::function<std::vector<std::string>(const TempDir&)> prepare;
  int status;                             // 0, or 1
  const char* says = nullptr;             // a fragment of the one line on standard error (none when null)
  std::function<void()> child = nullptr;  // runs in the child before the program starts
  bool skipUnderAsan = false;
};

std::string Wav(const TempDir& dir, const std::string& name, double seconds, int rate = 8000, int channels = 1) {
  return dir.Write(name, Wav16(rate, channels, seconds, [rate](int, long i) { return Sweep(i, rate); }));
}

std::vector<std::string> With(const std::string& input, const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {input, "IMAGE"});
  return args;
}

std::vector<Situation> Situations() {
  return {
      {"a frequency range narrower than a bin",
       [](const TempDir& d) {
         return With(Wav(d, "in.wav", 1), {"--fmin", "1000", "--fmax", "1000.0000000000001"});
       },
       1, "less than one frequency bin apart"},
      {"a log axis from 1e-300 Hz",
       [](const TempDir& d) {
         return With(Wav(d, "in.wav", 1), {"--log", "--fmin", "1e-300"});
       },
       0},
      {"a log axis from 0 Hz",
       [](const TempDir& d) {
         return With(Wav(d, "in.wav", 1), {"--log", "--fmin", "0", "--fmax", "10"});
       },
       1, "--log needs --fmin above 0 Hz"},
      {"a log axis below the lowest bin",
       [](const TempDir& d) {
         return With(Wav(d, "in.wav", 1), {"--log", "--fmax", "5"});
       },
       1, "--fmax 5 Hz is not above the lowest bin (7.8125 Hz at N = 1024)"},
      {"a log axis at N = 2",
       [](const TempDir& d) {
         return With(Wav(d, "in.wav", 1), {"--log", "--points", "2"});
       },
       1, "half the sample rate is not above the lowest bin"},
      {"a rate of 1e-20",
       [](const TempDir& d) {
         d.Write("in.spectrum", Bytes(64, 0));
         return std::vector<std::string>{"--rate", "1e-20", d.Path("in.spectrum"), "8", "IMAGE"};
       },
       1, "--rate takes a number of Hz from 1 to 1e+09"},
      {"a range of 1e300",
       [](const TempDir& d) {
         return With(Wav(d, "in.wav", 1), {"--range", "1e300"});
       },
       1, "--range takes a number of dB from 1 to 400"},
      {"a range of 1e-300",
       [](const TempDir& d) {
         return With(Wav(d, "in.wav", 1), {"--range", "1e-300"});
       },
       1, "--range takes"},
      {"a top of 1e9",
       [](const TempDir& d) {
         return With(Wav(d, "in.wav", 1), {"--top", "1e9"});
       },
       1, "--top takes a number of dB from -400 to 400"},
      {"a scale of 100",
       [](const TempDir& d) {
         return With(Wav(d, "in.wav", 1), {"--scale", "100"});
       },
       1, "--scale takes"},
      {"an input named with byte 1",
       [](const TempDir& d) {
         return With(Wav(d,
                         "\x01"
                         "a.wav",
                         1),
                     {});
       },
       0},
      {"an image named with byte 1",
       [](const TempDir& d) {
         return std::vector<std::string>{Wav(d, "in.wav", 1), d.Path("\x01"
                                                                     "99.png")};
       },
       0},
      {"a name that is not UTF-8", [](const TempDir& d) { return With(Wav(d, "caf\xe9.wav", 1), {}); }, 0},
      {"66 channels at the default height", [](const TempDir& d) { return With(Wav(d, "in.wav", 0.5, 8000, 66), {}); },
       1, "more than 32767 either way"},
      {"a NaN and an infinity in a float WAV",
       [](const TempDir& d) {
         const std::string path = d.Path("in.wav");
         WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, 16000, [](int, long i) {
           if (i == 4000) return std::numeric_limits<double>::quiet_NaN();
           if (i == 12000) return std::numeric_limits<double>::infinity();
           return Sweep(i, 8000);
         });
         return With(path, {});
       },
       0, "in.wav: 2 values NaN or infinite, the first at 0:00.5: the blocks that hold them are drawn at the top"},
      {"a NaN in a record file",
       [](const TempDir& d) {
         Bytes records(3 * 4 * 8, 0);
         const double nan = std::numeric_limits<double>::quiet_NaN();
         std::memcpy(records.data() + (4 + 1) * 8, &nan, 8);
         d.Write("in.spectrum", records);
         return std::vector<std::string>{d.Path("in.spectrum"), "8", "IMAGE"};
       },
       0, "in.spectrum: 1 value NaN or infinite, the first in record 1: drawn at the top of the scale"},
      {"threads that cannot be started",
       [](const TempDir& d) {
         if (getuid() != 0) return std::vector<std::string>{};  // the limit is set as another user
         chmod(d.Path("").c_str(), 0777);
         return With(Wav(d, "in.wav", 60), {});
       },
       0, nullptr,
       [] {
         const struct rlimit one = {1, 1};
         setrlimit(RLIMIT_NPROC, &one);
         if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
       },
       // LeakSanitizer needs a thread of its own at exit.
       true},
  };
}

class PlotRobustnessTest : public ::testing::TestWithParam<Situation> {};

TEST_P(PlotRobustnessTest, EndsSoundly) {
  const Situation& c = GetParam();
  if (c.skipUnderAsan && AddressSanitizerBuild()) GTEST_SKIP() << "not under AddressSanitizer";
  const TempDir dir;
  std::vector<std::string> args = c.prepare(dir);
  if (args.empty()) GTEST_SKIP() << "needs root";
  std::string image = dir.Path("out.png");
  for (std::string& a : args)
    if (a == "IMAGE") a = image;
  if (std::find(args.begin(), args.end(), image) == args.end()) image = args.back();
  dir.Write(image.substr(dir.Path("").size()), kOldImage);
  const std::vector<std::string> before = ListFolder(dir.Path(""));
  const RunResult r = RunProgram(kTool, args, "", "", 60, c.child);
  EXPECT_EQ(r.status, c.status) << r.errors;
  EXPECT_EQ(r.output, "");
  if (c.says == nullptr) {
    EXPECT_EQ(r.errors, "");
  } else {
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_EQ(r.errors.rfind("wavspec-plot: ", 0), 0u) << r.errors;
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
  }
  EXPECT_EQ(ListFolder(dir.Path("")), before) << "no temporary file, nothing else";
  const Bytes now = ReadFile(image);
  if (c.status == 0) EXPECT_EQ(std::memcmp(now.data(), "\x89PNG", 4), 0) << "a new picture";
  else EXPECT_EQ(now, kOldImage) << "the old image as it was";
}

INSTANTIATE_TEST_SUITE_P(Situations, PlotRobustnessTest, ::testing::ValuesIn(Situations()), ByCaseName());

// Whatever little memory there is, the run draws the picture or says "out of
// memory" in one line, never aborts, and leaves the old image alone.
TEST(PlotRobustness, ShortOfMemoryAtAnyPoint) {
  if (AddressSanitizerBuild()) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  const TempDir dir;
  const std::string wav = Wav(dir, "in.wav", 60, 48000, 2);
  int drawn = 0, refused = 0;
  for (long mib = 24; mib <= 320; mib += 8) {
    dir.Write("out.png", kOldImage);
    const RunResult r = RunProgram(kTool, {wav, dir.Path("out.png")}, "", "", 60, [mib] {
      const struct rlimit limit = {static_cast<rlim_t>(mib) << 20, static_cast<rlim_t>(mib) << 20};
      setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(ListFolder(dir.Path("")), (std::vector<std::string>{"in.wav", "out.png"})) << mib << " MiB";
    if (r.status == 127) continue;  // too little to load the libraries at all
    ASSERT_TRUE(r.status == 0 || r.status == 1)
        << mib << " MiB: status " << r.status << ", signal " << r.signal << ": " << r.errors;
    if (r.status == 0) {
      drawn++;
      EXPECT_EQ(r.errors, "");
    } else {
      refused++;
      EXPECT_EQ(r.errors.rfind("wavspec-plot: out of memory", 0), 0u) << mib << " MiB: " << r.errors;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
      EXPECT_EQ(ReadFile(dir.Path("out.png")), kOldImage);
    }
  }
  EXPECT_GT(drawn, 0);
  EXPECT_GT(refused, 0);
}

// A file whose seeks fail (DWVW AIFF, which libsndfile cannot seek in) is
// read in one pass: the same picture on one core as on several.
TEST(PlotRobustness, TheSamePictureOnAnyNumberOfCores) {
  const TempDir dir;
  const std::string path = dir.Path("in.aiff");
  ASSERT_TRUE(WriteSound(path, SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, 8000, 1, 8000 * 120,
                         [](int, long i) { return Sweep(i, 8000); }));
  std::vector<Bytes> pictures;
  for (bool oneCore : {true, false}) {
    const RunResult r = RunProgram(kTool, {path, dir.Path("p.png")}, "", "", 120, [oneCore] {
      if (oneCore) PinToOneCore();
    });
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    pictures.push_back(ReadFile(dir.Path("p.png")));
  }
  EXPECT_TRUE(pictures[0] == pictures[1]);
}

// A FLAC file whose header claims ten times the samples it holds is drawn
// over what it holds, with one warning: the same picture as the honest file.
TEST(PlotRobustness, AFileThatEndsEarlyIsDrawnOverWhatItHolds) {
  const TempDir dir;
  const std::string honest = dir.Path("honest.flac"), lying = dir.Path("lying.flac");
  ASSERT_TRUE(WriteSound(honest, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 8000 * 5,
                         [](int, long i) { return Sweep(i, 8000); }));
  Bytes bytes = ReadFile(honest);
  // STREAMINFO: "fLaC", a 4-byte block header, then 10 bytes of block and
  // frame sizes and 8 of rate, channels, bits and the 36-bit sample count.
  ASSERT_GT(bytes.size(), 26u);
  ASSERT_EQ(std::memcmp(bytes.data(), "fLaC", 4), 0);
  std::uint64_t field = 0;
  for (int i = 0; i < 8; i++) field = field << 8 | bytes[18 + static_cast<std::size_t>(i)];
  const std::uint64_t samples = field & ((1ULL << 36) - 1);
  ASSERT_EQ(samples, 40000u);
  field = (field & ~((1ULL << 36) - 1)) | (samples * 10);
  for (int i = 7; i >= 0; i--) bytes[18 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(field), field >>= 8;
  dir.Write("lying.flac", bytes);

  const RunResult truth = RunProgram(kTool, {"--title", "t", honest, dir.Path("honest.png")});
  ASSERT_EQ(truth.status, 0) << truth.errors;
  const RunResult r = RunProgram(kTool, {"--title", "t", lying, dir.Path("lying.png")});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.errors, "wavspec-plot: " + lying +
                          ": ends after 0:05.0, not at the 0:50.0 its header gives: drawn over what it holds\n");
  EXPECT_TRUE(ReadFile(dir.Path("honest.png")) == ReadFile(dir.Path("lying.png")));

  // The same from standard input, which is read again from its start.
  const RunResult piped = RunProgram(kTool, {"--title", "t", "-", dir.Path("stdin.png")}, "", "", 60, [&lying] {
    const int fd = open(lying.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) != 0) _exit(126);
  });
  ASSERT_EQ(piped.status, 0) << piped.errors;
  EXPECT_EQ(piped.errors,
            "wavspec-plot: standard input: ends after 0:05.0, not at the 0:50.0 its header gives: drawn over what it "
            "holds\n");
  EXPECT_TRUE(ReadFile(dir.Path("honest.png")) == ReadFile(dir.Path("stdin.png")));
}

// libsndfile gives a WAV file cut short the frames it holds, with no word
// of what its header announced: the header's own data size tells, and the
// file is drawn over what it holds with the same one warning. A data size
// written before the length was known (0xFFFFFFFF) announces nothing.
TEST(PlotRobustness, AWavFileCutShortSaysSo) {
  const TempDir dir;
  auto sweep = [](int bits, int channels, long frames) {
    Bytes payload;
    for (long i = 0; i < frames; i++)
      for (int c = 0; c < channels; c++) {
        const long v = std::lround(Sweep(i, 8000) * (c == 0 ? 1 : -0.5) * (bits == 8 ? 127 : 32767));
        if (bits == 8) payload.push_back(static_cast<unsigned char>(v + 128));
        else PutLE16(payload, static_cast<unsigned>(v) & 0xFFFF);
      }
    return payload;
  };
  struct Case {
    const char* name;
    int bits, channels;
    bool list;              // a LIST chunk before the data
    std::uint32_t claimed;  // the data size field; 0: the whole 5 s
    long held;              // frames the file holds
    bool stray;             // half a frame after them
    bool standardInput;
    const char* says;   // the warning after the input's name, "" for none
    bool pipe = false;  // standard input through a pipe rather than the file
  };
  for (const Case& c : {
           Case{"16 bit cut at 0.7 s", 16, 1, false, 0, 5600, false, false, "ends after 0:00.7, not at the 0:05.0"},
           Case{"8 bit stereo cut inside a frame, after a LIST chunk", 8, 2, true, 0, 12000, true, false,
                "ends after 0:01.5, not at the 0:05.0"},
           Case{"16 bit stereo from standard input", 16, 2, false, 0, 20000, false, true,
                "ends after 0:02.5, not at the 0:05.0"},
           Case{"16 bit through a pipe", 16, 1, false, 0, 5600, false, true, "ends after 0:00.7, not at the 0:05.0",
                true},
           Case{"cut by less than a tenth of a second", 16, 1, false, 0, 39999, false, false,
                "ends after 39999 samples, not at the 40000"},
           Case{"a data size of 0xFFFFFFFF", 16, 1, false, 0xFFFFFFFFu, 5600, false, false, ""},
           Case{"the whole file", 16, 1, false, 0, 40000, false, false, ""},
       }) {
    SCOPED_TRACE(c.name);
    const std::uint32_t frameBytes = static_cast<std::uint32_t>(c.bits / 8 * c.channels);
    auto file = [&](std::uint32_t size, long frames) {
      ::Wav wav = ::Wav::Header(c.channels, c.bits);
      if (c.list) wav.Chunk("LIST", Bytes(300, 'x'));
      return wav.Chunk("data", size, sweep(c.bits, c.channels, frames)).bytes;
    };
    Bytes cut = file(c.claimed != 0 ? c.claimed : 40000 * frameBytes, c.held);
    if (c.stray) cut.resize(cut.size() + frameBytes / 2, 0);
    const std::string path = dir.Write("cut.wav", cut);
    const std::string honest = dir.Write("honest.wav", file(static_cast<std::uint32_t>(c.held) * frameBytes, c.held));
    // A stream's picture is made at a stream's hop: the honest one too.
    ASSERT_EQ((c.pipe ? RunProgram("/bin/sh", {"-c", "cat '" + honest + "' | " + kTool + " --title t - '" +
                                                     dir.Path("honest.png") + "'"})
                      : RunProgram(kTool, {"--title", "t", honest, dir.Path("honest.png")}))
                  .status,
              0);
    const RunResult r = RunProgram(kTool, {"--title", "t", c.standardInput ? "-" : path, dir.Path("cut.png")}, "", "",
                                   60, [&path, &c, &cut] {
                                     if (!c.standardInput) return;
                                     int fd = -1;
                                     if (c.pipe) {
                                       int ends[2];
                                       if (pipe(ends) != 0 ||
                                           write(ends[1], cut.data(), cut.size()) != static_cast<ssize_t>(cut.size()))
                                         _exit(126);
                                       close(ends[1]);
                                       fd = ends[0];
                                     } else {
                                       fd = open(path.c_str(), O_RDONLY);
                                     }
                                     if (fd < 0 || dup2(fd, 0) != 0) _exit(126);
                                   });
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string name = c.standardInput ? "standard input" : path;
    EXPECT_EQ(r.errors,
              *c.says == '\0' ? "" : "wavspec-plot: " + name + ": " + c.says + " its header gives: drawn over what it holds\n");
    EXPECT_TRUE(ReadFile(dir.Path("honest.png")) == ReadFile(dir.Path("cut.png"))) << "the picture of what it holds";
  }
}

// What went wrong, in one line that names the input or image as given, a
// name with control characters quoted so that the line stays one and no
// escape sequence reaches a terminal, and the pipe hint only for a pipe.
TEST(PlotRobustness, MessagesSayWhatHappenedOnOneLine) {
  const TempDir dir;
  const std::string wav = dir.Write("tone.wav", MonoWav(16, std::vector<int>(4000, 0)));
  const std::string text = dir.Write("notes.txt", Bytes(4000, 'x'));
  const std::string odd = dir.Write("ta\nke\x1b[31m.wav", MonoWav(16, std::vector<int>(4000, 0)));
  const RunResult made = RunProgram(WAVSPEC_EXE, {wav, dir.Path("tone.spectrum"), "512"});
  ASSERT_EQ(made.status, 0);
  const std::string records = dir.Path("tone.spectrum");
  // 0.5 s of CAF: libsndfile reads all of it from a pipe and gives no sample.
  ASSERT_TRUE(WriteSound(dir.Path("tone.caf"), SF_FORMAT_CAF | SF_FORMAT_PCM_16, 8000, 1, 4000,
                         [](int, long i) { return 0.5 * std::sin(0.3 * static_cast<double>(i)); }));
  const Bytes caf = ReadFile(dir.Path("tone.caf"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdinFile;   // put on standard input as a file ("" for none)
    std::string stdinBytes;  // fed through a pipe (less than its buffer)
    std::string line;        // the one line, "" for a run that succeeds
  };
  const std::string out = dir.Path("out.png");
  for (const Case& c : std::vector<Case>{
           {"missing file",
            {dir.Path("missing.wav"), out},
            "",
            "",
            "cannot read " + dir.Path("missing.wav") + ": No such file or directory"},
           {"directory", {dir.Path(""), out}, "", "", "cannot read " + dir.Path("") + ": it is a directory"},
           {"not audio, a file", {text, out}, "", "", "cannot read " + text + ": Format not recognised"},
           {"not audio, a pipe",
            {"-", out},
            "",
            std::string(4000, 'x'),
            "cannot read standard input: Format not recognised (libsndfile cannot read every format from a pipe: "
            "give a file, or pipe WAV)"},
           {"CAF on a pipe",
            {"-", out},
            "",
            std::string(caf.begin(), caf.end()),
            "cannot read standard input: libsndfile gave no samples of it (libsndfile cannot read every format from a "
            "pipe: give a file, or pipe WAV)"},
           {"records on a pipe",
            {"-", "512", out},
            "",
            "x",
            "standard input is not a regular file: a record file's size tells its records"},
           {"records from standard input as a file", {"--rate", "8000", "-", "512", out}, records, "", ""},
           {"name with a newline and an escape",
            {"--fmax", "9000", odd, out},
            "",
            "",
            "'" + dir.Path("ta") +
                "'$'\\n''ke'$'\\033''[31m.wav': --fmax 9000 Hz is above half the sample rate "
                "(4000 Hz)"},
           {"image name with an escape",
            {wav, dir.Path("no\x1b[31m/x.png")},
            "",
            "",
            "cannot write '" + dir.Path("no") + "'$'\\033''[31m/x.png': No such file or directory"},
       }) {
    const std::string file = c.stdinFile, bytes = c.stdinBytes;
    const RunResult r = RunProgram(kTool, c.args, "", "", 60, [file, bytes] {
      int fd = -1;
      if (!file.empty()) {
        fd = open(file.c_str(), O_RDONLY);
      } else if (!bytes.empty()) {
        int ends[2];
        if (pipe(ends) != 0 || write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
          _exit(126);
        close(ends[1]);
        fd = ends[0];
      } else {
        return;
      }
      if (fd < 0 || dup2(fd, 0) != 0) _exit(126);
    });
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.errors;
      EXPECT_EQ(r.errors, "") << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.errors, "wavspec-plot: " + c.line + "\n") << c.name;
    }
  }
}

}  // namespace
