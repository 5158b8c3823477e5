// What wavspec-plot shows of a file: a part of it, a pipe read to its end,
// the edges, short files, the windows and fine frequency resolution.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "input/sources.h"
#include "large_fft.h"
#include "options/options.h"
#include "pictures.h"
#include "plan/plan.h"
#include "stages.h"
#include "test_support.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;

RunResult Plot(const std::vector<std::string>& args) { return RunProgram(kTool, args, "", "", 120); }

// --- Parts -------------------------------------------------------------------

TEST(Parts, TimesAreSecondsMinutesOrHours) {
  struct Case {
    const char* text;
    bool ok;
    double seconds;
  };
  for (const Case& c :
       {Case{"12.5", true, 12.5}, Case{"0", true, 0}, Case{"1:02", true, 62}, Case{"12:34.5", true, 754.5},
        Case{"1:00:00", true, 3600}, Case{"2:03:04.25", true, 7384.25}, Case{"90:00", true, 5400},
        Case{"1:60", false, 0}, Case{"1:2:3:4", false, 0}, Case{"-1", false, 0}, Case{"1:-2", false, 0},
        Case{"", false, 0}, Case{"1:", false, 0}, Case{":5", false, 0}, Case{"a", false, 0}, Case{"1:00:60", false, 0},
        Case{"nan", false, 0}, Case{"1:.5", false, 0}}) {
    double seconds = -1;
    EXPECT_EQ(ParseTime(c.text, seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
}

// The plan of a part: its axis is the part's own times, and its first and
// last blocks reach into the samples around it.
TEST(Parts, TheAxisShowsThePartsTimes) {
  const TempDir dir;
  const std::string wav = dir.Write("ten.wav", Tone(8000, 1000, 0.5, 10.0));
  struct Case {
    double start, end, duration;
    double lo, hi;
  };
  for (const Case& c : {Case{2, -1, 1.5, 2, 3.5}, Case{2, 6, -1, 2, 6}, Case{-1, 4, -1, 0, 4}, Case{8, 20, -1, 8, 10},
                        Case{-1, -1, -1, 0, 10}}) {
    Options o;
    o.input = wav;
    o.image = dir.Path("out.png");
    o.start = c.start, o.end = c.end, o.duration = c.duration;
    const std::unique_ptr<SpectrumSource> source = Must(OpenAudio(o));
    const Plan plan = Must(MakePlan(o, source->Facts()));
    EXPECT_DOUBLE_EQ(plan.mapping.time.lo, c.lo);
    EXPECT_DOUBLE_EQ(plan.mapping.time.hi, c.hi);
    // The first block starts before the part (or before the file).
    EXPECT_LT(plan.analysis.firstBlock * plan.analysis.hop, static_cast<long>(c.lo * 8000));
    EXPECT_GT((plan.analysis.firstBlock + plan.analysis.blocks - 1) * plan.analysis.hop + plan.analysis.points,
              static_cast<long>(c.hi * 8000));
  }
}

TEST(Parts, RefusalsNameTheOption) {
  const TempDir dir;
  const std::string wav = dir.Write("ten.wav", Tone(8000, 1000, 0.5, 10.0));
  struct Case {
    std::vector<std::string> options;
    const char* says;
  };
  for (const Case& c : {Case{{"--start", "10"}, "--start 0:10.0 is at or past the end of the input (0:10.0)"},
                        Case{{"--start", "1:00"}, "--start"}, Case{{"--start", "5", "--end", "5"}, "--end"},
                        Case{{"--start", "5", "--end", "2"}, "--end"}, Case{{"--duration", "0"}, "--duration"},
                        Case{{"--duration", "-2"}, "--duration"}, Case{{"--start", "soon"}, "--start takes"},
                        Case{{"--end", "1:75"}, "--end takes"}, Case{{"--start", "1e15"}, "--start takes"},
                        Case{{"--duration", "1e300"}, "--duration takes"}}) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {wav, dir.Path("out.png")});
    const RunResult r = Plot(args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_EQ(ListFolder(dir.Path("")), std::vector<std::string>{"ten.wav"});
  }
}

// --end and --start are read alike against the input's end: a part that
// reaches past it is drawn up to it, with one warning, and is the same
// picture as the part asked up to the end; one wholly past it is refused
// (above).
TEST(Parts, APartPastTheEndIsDrawnUpToItWithOneWarning) {
  const TempDir dir;
  const Bytes ten = Tone(8000, 1000, 0.5, 10.0);
  const std::string wav = dir.Write("ten.wav", ten);
  const RunResult whole = Plot({"--start", "8", wav, dir.Path("whole.png")});
  ASSERT_EQ(whole.status, 0) << whole.errors;
  EXPECT_EQ(whole.errors, "");
  struct Case {
    std::vector<std::string> options;
    bool pipe;
    const char* says;
  };
  for (const Case& c : {Case{{"--start", "8", "--end", "12"}, false, "--end 0:12.0 reaches past"},
                        Case{{"--start", "8", "--duration", "3:00"}, false, "--duration 3:00.0 reaches past"},
                        Case{{"--start", "8", "--end", "12"}, true, "--end 0:12.0 reaches past"}}) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {c.pipe ? "-" : wav, dir.Path("part.png")});
    const RunResult r = RunProgram(kTool, args, c.pipe ? std::string(ten.begin(), ten.end()) : "", "", 120);
    ASSERT_EQ(r.status, 0) << c.says << ": " << r.errors;
    const std::string name = c.pipe ? "standard input" : wav;
    EXPECT_EQ(r.errors,
              "wavspec-plot: " + name + ": " + c.says + " the end of the input (0:10.0): drawn up to its end\n");
    if (!c.pipe) {
      EXPECT_EQ(ReadFile(dir.Path("part.png")), ReadFile(dir.Path("whole.png"))) << c.says;
    }
  }
}

// A part drawn from a long file is the same picture as the part cut out
// and drawn with its surroundings: the blocks at its edges read the real
// samples around it. (sox's trim keeps the samples bit for bit.)
TEST(Parts, APartUsesTheSamplesAroundIt) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "needs sox";
  const TempDir dir;
  const std::string wav = dir.Write("sweep.wav", Wav16(8000, 1, 20.0, [](int, long i) {
                                      const double t = static_cast<double>(i) / 8000;
                                      return 0.5 * std::sin(2 * M_PI * (100 + 100 * t) * t);
                                    }));
  // 12 s to 14 s, and a copy of 11 s to 15 s cut out, with the same blocks:
  // hop 64 puts the block starts of both on the same samples.
  // (97 columns, so that no block's edge falls exactly on a column's centre,
  // where the rounding of the two axes' times could tip it either way.)
  ASSERT_EQ(Plot({"--bare", "--width", "97", "--height", "64", "--hop", "64", "--start", "12", "--end", "0:14", wav,
                  dir.Path("part.png")})
                .status,
            0);
  ASSERT_EQ(std::system(("sox " + wav + " " + dir.Path("cut.wav") + " trim 11 4").c_str()), 0);
  ASSERT_EQ(Plot({"--bare", "--width", "97", "--height", "64", "--hop", "64", "--start", "1", "--duration", "2",
                  dir.Path("cut.wav"), dir.Path("cut.png")})
                .status,
            0);
  EXPECT_EQ(ReadFile(dir.Path("part.png")), ReadFile(dir.Path("cut.png")));
}

// --- Pipes -------------------------------------------------------------------

struct PipeCase {
  const char* name;
  const char* producer;  // a shell command that writes the WAV to standard output, %in being the file
  const char* input;     // what the tool is given: "-", "/dev/stdin" or "FIFO"
  const char* needs;
};

class PipeTest : public ::testing::TestWithParam<PipeCase> {};

// A pipe is read to its end: the picture covers what came, and is the same
// as the file's at the same hop.
TEST_P(PipeTest, PictureOfAPipeIsTheFilesPicture) {
  const PipeCase& c = GetParam();
  if (!HaveProgram(c.needs)) GTEST_SKIP() << "needs " << c.needs;
  const TempDir dir;
  const std::string wav =
      dir.Write("in.wav", Wav16(16000, 1, 3.0, [](int, long i) {
                  return 0.5 * std::sin(2 * M_PI * 1500.0 * static_cast<double>(i) / 16000) * (i < 16000 ? 0.1 : 1.0);
                }));
  const std::vector<std::string> options = {"--bare", "--hop", "256", "--width", "200", "--height", "100"};
  std::vector<std::string> fileArgs = options;
  fileArgs.insert(fileArgs.end(), {wav, dir.Path("file.png")});
  ASSERT_EQ(Plot(fileArgs).status, 0);

  std::string producer = c.producer;
  producer.replace(producer.find("%in"), 3, wav);
  std::string tool = kTool;
  for (const std::string& a : options) tool += " " + a;
  std::string command;
  if (std::string(c.input) == "FIFO") {
    ASSERT_EQ(mkfifo(dir.Path("in.fifo").c_str(), 0600), 0);
    command = "(" + producer + " > " + dir.Path("in.fifo") + " &) ; " + tool + " " + dir.Path("in.fifo") + " " +
              dir.Path("pipe.png");
  } else {
    command = producer + " | " + tool + " " + c.input + " " + dir.Path("pipe.png");
  }
  const RunResult r = RunProgram("/bin/sh", {"-c", command}, "", "", 60);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  const Picture file = Decode(dir.Path("file.png")), pipe = Decode(dir.Path("pipe.png"));
  ASSERT_TRUE(pipe.ok);
  ASSERT_EQ(pipe.width, file.width);
  for (int x = 0; x < pipe.width; x++)
    for (int y = 0; y < pipe.height; y++)
      ASSERT_EQ(pipe.Colour(x, y), file.Colour(x, y)) << "column " << x << ", row " << y;
}

INSTANTIATE_TEST_SUITE_P(Pipes, PipeTest,
                         ::testing::Values(PipeCase{"sox to dash", "sox %in -t wav -", "-", "sox"},
                                           PipeCase{"sox to dev stdin", "sox %in -t wav -", "/dev/stdin", "sox"},
                                           PipeCase{"ffmpeg to dash", "ffmpeg -loglevel error -i %in -f wav -", "-",
                                                    "ffmpeg"},
                                           PipeCase{"cat to dash", "cat %in", "-", "cat"},
                                           PipeCase{"sox into a FIFO", "sox %in -t wav -", "FIFO", "sox"}),
                         ByCaseName());

// libsndfile cannot decode every format from a pipe: it fails (FLAC) or
// gives no samples and no error (G.721 in AU). Either is one line, not "no
// samples".
TEST(Pipes, AFormatThatCannotComeThroughAPipeIsOneLine) {
  const TempDir dir;
  std::vector<std::string> inputs;
  if (HaveProgram("sox")) {
    dir.Write("in.wav", Tone(8000, 1000, 0.5, 2.0));
    ASSERT_EQ(std::system(("sox " + dir.Path("in.wav") + " " + dir.Path("in.flac")).c_str()), 0);
    inputs.push_back(dir.Path("in.flac"));
  }
  ASSERT_TRUE(WriteSound(dir.Path("in.au"), SF_FORMAT_AU | SF_FORMAT_G721_32, 8000, 1, 16000,
                         [](int, long i) { return 0.5 * std::sin(static_cast<double>(i) * 0.3); }));
  inputs.push_back(dir.Path("in.au"));
  for (const std::string& input : inputs) {
    for (const char* operand : {"-", "/dev/stdin"}) {
      SCOPED_TRACE(input + " through " + operand);
      const RunResult r =
          RunProgram("/bin/sh", {"-c", "cat " + input + " | " + kTool + " " + operand + " " + dir.Path("out.png")});
      if (r.status == 0) continue;  // this libsndfile reads it from a pipe
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.errors.rfind(std::string("wavspec-plot: cannot read ") +
                                   (operand == std::string("-") ? "standard input" : operand) + ": ",
                               0),
                0u)
          << r.errors;
      EXPECT_NE(r.errors.find("from a pipe"), std::string::npos) << r.errors;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
      for (const std::string& name : ListFolder(dir.Path(""))) EXPECT_EQ(name.rfind("in.", 0), 0u) << name;
    }
  }
}

// Some of libsndfile's decoders go on returning made-up frames after a
// pipe's end, as many as the header claims (a damaged one: two billion
// bytes). The pipe ends about where its data does, with a warning, in a
// moment, and no real frame is lost.
struct RunOnCase {
  const char* name;
  int format;      // SF_FORMAT_ bits of the file's coding
  long frames;     // real ones, at 8 kHz
  long claimMore;  // bytes the header claims beyond its data; 0: two billion in all
};

class RunOnTest : public ::testing::TestWithParam<RunOnCase> {};

TEST_P(RunOnTest, MadeUpFramesAfterThePipesEndAreNotDrawn) {
  const RunOnCase& c = GetParam();
  const TempDir dir;
  const std::string path = dir.Path("in.wav");
  ASSERT_TRUE(WriteSound(path, SF_FORMAT_WAV | c.format, 8000, 1, c.frames,
                         [](int, long i) { return 0.5 * std::sin(static_cast<double>(i) * 0.3); }));
  Bytes file = ReadFile(path);
  const auto data = std::search(file.begin(), file.end(), std::begin("data"), std::end("data") - 1);
  ASSERT_NE(data, file.end());
  const std::size_t at = static_cast<std::size_t>(data - file.begin()) + 4;
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; i--) size = size << 8 | file[at + static_cast<std::size_t>(i)];
  size = c.claimMore == 0 ? 0x7FFFFFF0u : size + static_cast<std::uint32_t>(c.claimMore);
  for (std::size_t i = 0; i < 4; i++) file[at + i] = static_cast<unsigned char>(size >> (8 * i));
  const std::string damaged = dir.Write("damaged.wav", file);

  const auto started = std::chrono::steady_clock::now();
  const RunResult r =
      RunProgram("/bin/sh", {"-c", "cat " + damaged + " | " + kTool + " - " + dir.Path("out.html")}, "", "", 60);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_EQ(r.status, 0) << r.errors;
  const std::string warning =
      "wavspec-plot: standard input: libsndfile went on giving samples after the input ended: drawn up to ";
  EXPECT_EQ(r.errors.rfind(warning, 0), 0u) << r.errors;
  EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
  // Every real frame, and at most two reads of 16384 made-up ones.
  const Bytes page = ReadFile(dir.Path("out.html"));
  const std::string text(page.begin(), page.end());
  const std::size_t time = text.find("\"time\":{");
  ASSERT_NE(time, std::string::npos);
  const std::size_t end = text.find("\"end\":", time);
  ASSERT_NE(end, std::string::npos);
  const double seconds = std::strtod(text.c_str() + end + 6, nullptr);
  EXPECT_GE(seconds, static_cast<double>(c.frames) / 8000);
  EXPECT_LE(seconds, static_cast<double>(c.frames + 2 * 16384 + 2048) / 8000);
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, RunOnTest,
    ::testing::Values(RunOnCase{"G721", SF_FORMAT_G721_32, 16000, 0},
                      RunOnCase{"G721 ending just past a read", SF_FORMAT_G721_32, 6 * 16384 + 96, 0},
                      RunOnCase{"G721 claiming 40000 frames more", SF_FORMAT_G721_32, 100080, 20000},
                      RunOnCase{"MS ADPCM", SF_FORMAT_MS_ADPCM, 100000, 0}),
    ByCaseName());

// A long pipe (its columns merged many times over) still shows a tone's
// onset where the file's picture does, to within a column.
TEST(Pipes, ALongPipeKeepsTimesToAColumn) {
  const TempDir dir;
  const std::string wav = dir.Write("long.wav", Tone(8000, 1000, 0.5, 360.0, 200.0));
  const std::string options = " --bare --gray --hop 256 --width 200 --height 32 ";
  ASSERT_EQ(RunProgram("/bin/sh", {"-c", kTool + options + wav + " " + dir.Path("file.png")}).status, 0);
  ASSERT_EQ(RunProgram("/bin/sh", {"-c", "cat " + wav + " | " + kTool + options + "- " + dir.Path("pipe.png")}).status,
            0);
  auto onset = [](const Picture& p) {
    const int row = p.BrightestRow(p.width - 1);
    int x = 0;
    while (x < p.width && p.Level(x, row) < 128) x++;
    return x;
  };
  const Picture file = Decode(dir.Path("file.png")), pipe = Decode(dir.Path("pipe.png"));
  ASSERT_TRUE(file.ok && pipe.ok);
  EXPECT_NEAR(onset(pipe), onset(file), 1);
  EXPECT_NEAR(onset(file), 200.0 * 200 / 360, 1);
}

// A pipe drawn only in part is still read to its end, so that its writer
// ends well; what cannot be drawn is refused before the pipe is read.
TEST(Pipes, APartOfAPipeAndEarlyRefusals) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "needs sox";
  const TempDir dir;
  const std::string wav = dir.Write("in.wav", Tone(8000, 1000, 0.5, 20.0));
  const RunResult part = RunProgram(
      "/bin/bash", {"-c", "set -o pipefail; sox " + wav + " -t wav - | " + kTool + " --end 1 - " + dir.Path("p.png")});
  EXPECT_EQ(part.status, 0) << part.errors;
  // A header, then a FIFO that stays open: refused without waiting for more.
  ASSERT_EQ(mkfifo(dir.Path("in.fifo").c_str(), 0600), 0);
  int writer = -1;
  const RunResult huge = RunProgram(
      kTool, {"--width", "16384", "--height", "16384", "--scale", "8", dir.Path("in.fifo"), dir.Path("h.png")}, "", "",
      20, nullptr, [&](int) {
        writer = open(dir.Path("in.fifo").c_str(), O_WRONLY);
        const Bytes head = ReadFile(wav);
        if (write(writer, head.data(), 1000) != 1000) ADD_FAILURE() << "write";
      });
  close(writer);
  EXPECT_EQ(huge.status, 1);
  EXPECT_NE(huge.errors.find("256 million pixels"), std::string::npos) << huge.errors;
}

// An empty data chunk with other chunks after it, its RIFF size honest: on
// a pipe as from the file, no samples (the chunks after it are no sound).
TEST(Pipes, AnEmptyDataChunkIsNoSamplesWhateverFollowsIt) {
  const TempDir dir;
  Bytes wav = Wav::Header(1, 16).Data({}).bytes;
  const Bytes list = [] {
    Bytes b = {'L', 'I', 'S', 'T'};
    PutLE32(b, 4000);
    for (int i = 0; i < 4000; i++) b.push_back(static_cast<unsigned char>(i * 37));
    return b;
  }();
  wav.insert(wav.end(), list.begin(), list.end());
  const std::uint32_t riff = static_cast<std::uint32_t>(wav.size() - 8);
  for (int k = 0; k < 4; k++) wav[4 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(riff >> (8 * k));
  const std::string file = dir.Write("empty.wav", wav);
  for (const std::string& command : {kTool + " " + file + " " + dir.Path("a.png"),
                                     "cat " + file + " | " + kTool + " - " + dir.Path("b.png")}) {
    const RunResult r = RunProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.errors.find(": no samples\n"), std::string::npos) << command << ": " << r.errors;
  }
}

// A pipe whose reading end its writer made non-blocking, fed slowly: read
// as any pipe is, its picture the one a blocking pipe gives.
TEST(Pipes, ANonBlockingPipeIsReadAsAnyOther) {
  const TempDir dir;
  const Bytes wav = Tone(8000, 1000, 0.5, 2.0);
  const std::string file = dir.Write("in.wav", wav);
  const RunResult blocking =
      RunProgram("/bin/sh", {"-c", "cat '" + file + "' | " + kTool + " - '" + dir.Path("blocking.png") + "'"});
  ASSERT_EQ(blocking.status, 0) << blocking.errors;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const RunResult r = RunProgram(
      kTool, {"-", dir.Path("slow.png")}, "", "", 60,
      [&] {
        dup2(ends[0], 0);
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        close(ends[0]);
        close(ends[1]);
      },
      [&](int) {
        close(ends[0]);
        for (std::size_t at = 0; at < wav.size(); at += 4096) {
          const std::size_t n = std::min<std::size_t>(4096, wav.size() - at);
          if (write(ends[1], wav.data() + at, n) != static_cast<ssize_t>(n)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(ends[1]);
      });
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(ReadFile(dir.Path("slow.png")) == ReadFile(dir.Path("blocking.png")));
}

TEST(Pipes, NoSamplesIsSaidSo) {
  const TempDir dir;
  const std::string empty = dir.Write("empty.wav", Wav16(8000, 1, 0.0, [](int, long) { return 0.0; }));
  for (const std::string& command :
       {kTool + " " + empty + " " + dir.Path("a.png"), "cat " + empty + " | " + kTool + " - " + dir.Path("b.png")}) {
    const RunResult r = RunProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.errors.find(": no samples\n"), std::string::npos) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
  }
  EXPECT_EQ(ListFolder(dir.Path("")), std::vector<std::string>{"empty.wav"});
}

// The RIFF size, the data chunk's size field and where its samples start,
// in a WAV file's bytes.
std::size_t DataChunk(const Bytes& wav) {
  const auto data = std::search(wav.begin(), wav.end(), std::begin("data"), std::end("data") - 1);
  return data == wav.end() ? 0 : static_cast<std::size_t>(data - wav.begin()) + 4;
}

void SetLE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; i++) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Every magnitude of every block of a WAV stream, as the source gives them
// reading `bytes` from a pipe, and the frames it found.
struct StreamedRecords {
  std::vector<std::vector<double>> records;  // by block, the panels one after another
  long frames = -1;
  std::string failure;
};

StreamedRecords StreamThroughAPipe(const Bytes& bytes, long points, long hop) {
  StreamedRecords out;
  int ends[2];
  if (pipe(ends) != 0) return out.failure = "pipe", out;
  // A source that stops reading early must not end the test by SIGPIPE.
  struct sigaction ignore = {}, was = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &was);
  std::thread writer([&bytes, fd = ends[1]] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    close(fd);
  });
  {
    Options o;
    o.input = "/dev/fd/" + std::to_string(ends[0]);
    o.image = "unused.png";
    o.points = points;
    o.hop = hop;
    const std::unique_ptr<SpectrumSource> source = Must(OpenAudio(o));
    if (source != nullptr) {
      const Plan plan = Must(MakePlan(o, source->Facts()));
      const LargeTransform transform = Must(PrepareTransform(plan.analysis));
      StreamRequest request;
      request.end = -1;
      request.fromStart = true;
      const StreamEnd end = source->Stream(plan.analysis, transform, request,
                                           [&](int, long block, const double* values, bool) {
                                             auto& record = out.records;
                                             if (record.size() <= static_cast<std::size_t>(block))
                                               record.resize(static_cast<std::size_t>(block) + 1);
                                             auto& into = record[static_cast<std::size_t>(block)];
                                             into.insert(into.end(), values, values + points / 2);
                                           });
      out.frames = end.frames;
      out.failure = end.failure.message;
    }
  }
  close(ends[0]);
  writer.join();
  sigaction(SIGPIPE, &was, nullptr);
  return out;
}

// libsndfile stops a WAV stream at the frame count its header's sizes
// make. Where the header says its data runs to the stream's end, the
// frames after that count are decoded as libsndfile decodes them: the
// magnitudes are bit for bit those of the same stream with an honest
// header, which libsndfile reads whole.
// A RIFF size of 0 written into the header.
const std::uint32_t kZero = 0xFFFFFFFEu;

struct MoreFramesCase {
  const char* name;
  int format;  // SF_FORMAT_ sub-format
  int width;   // its bytes per sample
  int channels;
  std::uint32_t riff;  // the RIFF size written (0: libsndfile's; kZero: 0)
  long dataFrames;     // frames the data size field gives (-1: 0xFFFFFFFF)
  bool strayByte;      // a byte after the last frame, not a whole one
};

class MoreFramesTest : public ::testing::TestWithParam<MoreFramesCase> {};

TEST_P(MoreFramesTest, FramesPastTheHeadersCountAreLibsndfilesOwn) {
  const MoreFramesCase& c = GetParam();
  const TempDir dir;
  const long frames = 30012;
  ASSERT_TRUE(WriteSound(dir.Path("in.wav"), SF_FORMAT_WAV | c.format, 8000, c.channels, frames, [](int ch, long i) {
    // A sweep with the extremes and tiny values among it.
    if (i % 997 == 0) return ch == 0 ? 1.0 : -1.0;
    const double t = static_cast<double>(i) / 8000;
    return (0.7 - 0.3 * ch) * std::sin(2 * M_PI * (300 + 900 * t) * t) + 1e-7 * (i % 3);
  }));
  Bytes honest = ReadFile(dir.Path("in.wav"));
  const std::size_t at = DataChunk(honest);
  const std::uint32_t frameBytes = static_cast<std::uint32_t>(c.width * c.channels);
  ASSERT_NE(at, 0u);
  ASSERT_EQ(honest.size() - at - 4, static_cast<std::size_t>(frames) * frameBytes) << "the data chunk is the last";
  if (c.strayByte) honest.push_back(0x5a);
  Bytes streamed = honest;
  if (c.riff != 0) SetLE32(streamed, 4, c.riff == kZero ? 0u : c.riff);
  SetLE32(streamed, at, c.dataFrames < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c.dataFrames) * frameBytes);

  for (const auto& [points, hop] : {std::pair<long, long>{512, 128}, {64, 64}}) {
    SCOPED_TRACE("N = " + std::to_string(points) + ", hop " + std::to_string(hop));
    const StreamedRecords expected = StreamThroughAPipe(honest, points, hop);
    const StreamedRecords ours = StreamThroughAPipe(streamed, points, hop);
    ASSERT_EQ(expected.failure, "");
    ASSERT_EQ(ours.failure, "");
    EXPECT_EQ(expected.frames, frames);
    EXPECT_EQ(ours.frames, frames);
    ASSERT_EQ(ours.records.size(), expected.records.size());
    for (std::size_t b = 0; b < ours.records.size(); b++) {
      ASSERT_EQ(ours.records[b].size(), expected.records[b].size()) << "block " << b;
      ASSERT_EQ(std::memcmp(ours.records[b].data(), expected.records[b].data(),
                            ours.records[b].size() * sizeof(double)),
                0)
          << "block " << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, MoreFramesTest,
    ::testing::Values(MoreFramesCase{"16 bit, RIFF size pinned", SF_FORMAT_PCM_16, 2, 1, 0xFFFFFFFFu, 12345, false},
                      MoreFramesCase{"16 bit stereo, both sizes 0", SF_FORMAT_PCM_16, 2, 2, kZero, 0, true},
                      MoreFramesCase{"8 bit, RIFF size pinned", SF_FORMAT_PCM_U8, 1, 1, 0xFFFFFFFFu, 20000, false},
                      MoreFramesCase{"24 bit stereo, RIFF size pinned", SF_FORMAT_PCM_24, 3, 2, 0xFFFFFFFFu, 777, true},
                      MoreFramesCase{"32 bit, both sizes 0", SF_FORMAT_PCM_32, 4, 1, kZero, 0, false},
                      MoreFramesCase{"float stereo, RIFF size pinned", SF_FORMAT_FLOAT, 4, 2, 0xFFFFFFFFu, 16384, false},
                      MoreFramesCase{"double, both sizes 0", SF_FORMAT_DOUBLE, 8, 1, kZero, 0, true},
                      MoreFramesCase{"16 bit, both sizes 0xFFFFFFFF", SF_FORMAT_PCM_16, 2, 1, 0xFFFFFFFFu, -1, false}),
    ByCaseName());

// A stream is read to its end whatever its header says, so that its
// writer ends well: chunks after the samples, or bytes past a data chunk
// whose size is its own, are read and dropped; a data chunk that runs to
// the stream's end is drawn whole.
TEST(Pipes, WhatFollowsTheSamplesIsReadToTheEnd) {
  const TempDir dir;
  const Bytes whole = Tone(8000, 1000, 0.5, 3.0, 1.0);
  const Bytes first = Tone(8000, 1000, 0.5, 2.0, 1.0);  // its first two seconds
  const std::size_t at = DataChunk(whole);
  ASSERT_NE(at, 0u);
  const std::string options = " --bare --hop 256 --width 100 --height 64 ";
  auto picture = [&](const std::string& name, const Bytes& wav) {
    const std::string path = dir.Write(name + ".wav", wav);
    EXPECT_EQ(RunProgram("/bin/sh", {"-c", kTool + options + path + " " + dir.Path(name + ".png")}).status, 0);
    return ReadFile(dir.Path(name + ".png"));
  };
  const Bytes wholePicture = picture("whole", whole), firstPicture = picture("first", first);
  // More than a pipe's buffer after the samples: a LIST chunk, or bytes
  // that no chunk header starts.
  Bytes list = first;
  Wav tail;
  tail.Chunk("LIST", Bytes(300000, 'i'));
  list.insert(list.end(), tail.bytes.begin(), tail.bytes.end());
  Bytes past = whole;
  SetLE32(past, at, 2 * 8000 * 2);  // the header gives two seconds of the three
  Bytes toTheEnd = past;
  SetLE32(toTheEnd, 4, 0xFFFFFFFFu);  // ... but its RIFF size says the data runs to the end
  past.insert(past.end(), 200000, 0);
  struct Case {
    const char* name;
    const Bytes& stream;
    const Bytes& expected;
  };
  for (const Case& c : {Case{"a LIST chunk after the data", list, firstPicture},
                        Case{"bytes past the data chunk's size", past, firstPicture},
                        Case{"a data chunk to the stream's end", toTheEnd, wholePicture}}) {
    const std::string input = dir.Write("stream.wav", c.stream);
    for (const bool fifo : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fifo ? ", a FIFO" : ", standard input"));
      const std::string out = dir.Path("stream.png");
      std::string command = "set -o pipefail; cat " + input + " | " + kTool + options + "- " + out;
      if (fifo) {
        const std::string path = dir.Path("in.fifo");
        unlink(path.c_str());
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        command = "cat " + input + " > " + path + " & " + kTool + options + path + " " + out + "; s=$?; wait $!; w=$?; " +
                  "[ $s = 0 ] || exit $s; exit $w";
      }
      const RunResult r = RunProgram("/bin/bash", {"-c", command}, "", "", 60);
      EXPECT_EQ(r.status, 0) << "the writer ended by SIGPIPE (141), or the tool failed: " << r.errors;
      EXPECT_EQ(r.errors, "");
      EXPECT_TRUE(ReadFile(out) == c.expected) << "the picture";
    }
  }
}

// --- Edges and short files -----------------------------------------------------

// The level of a tone's row, brightest in the column, in grey levels of 120 dB.
double ToneLevel(const Picture& p, int x) { return p.Level(x, p.BrightestRow(x)); }

TEST(Edges, AToneThatFillsTheFileReachesBothEdges) {
  const TempDir dir;
  for (int points : {1024, 4096}) {
    const std::string wav = dir.Write("tone.wav", Tone(8000, 1000, 0.5, 2.0));
    ASSERT_EQ(Plot({"--bare", "--gray", "--points", std::to_string(points), "--width", "200", "--height", "64", wav,
                    dir.Path("t.png")})
                  .status,
              0);
    const Picture p = Decode(dir.Path("t.png"));
    // Within 10 dB of the middle at the very first and last columns.
    const double middle = ToneLevel(p, 100);
    EXPECT_GT(ToneLevel(p, 0), middle - 255.0 * 10 / 120) << "N = " << points;
    EXPECT_GT(ToneLevel(p, 199), middle - 255.0 * 10 / 120) << "N = " << points;
  }
}

TEST(Edges, AToneFromHalfWayStaysOutOfTheLeftHalf) {
  const TempDir dir;
  const std::string wav = dir.Write("late.wav", Tone(8000, 1000, 0.5, 4.0, 2.0));
  ASSERT_EQ(Plot({"--bare", "--gray", "--width", "200", "--height", "64", wav, dir.Path("t.png")}).status, 0);
  const Picture p = Decode(dir.Path("t.png"));
  const int row = p.BrightestRow(150);
  // A block reaches N/2 = 64 ms before its centre: a column or two.
  for (int x = 0; x < 96; x++) EXPECT_LT(p.Level(x, row), 10) << "column " << x;
  EXPECT_GT(p.Level(104, row), 200);
}

// 0.14 s over 1200 columns: a hop that fits gives every column a block of
// its own, so a sweep changes from column to column.
TEST(Edges, AShortFileIsDrawnColumnByColumn) {
  const TempDir dir;
  const std::string wav = dir.Write("short.wav", Wav16(16000, 1, 0.14, [](int, long i) {
                                      const double t = static_cast<double>(i) / 16000;
                                      return 0.5 * std::sin(2 * M_PI * (500 + 20000 * t) * t);
                                    }));
  ASSERT_EQ(Plot({"--bare", "--gray", "--width", "1200", "--height", "256", wav, dir.Path("s.png")}).status, 0);
  const Picture p = Decode(dir.Path("s.png"));
  int same = 0;
  for (int x = 300; x < 900; x++) {
    bool equal = true;
    for (int y = 0; y < p.height && equal; y++) equal = p.Level(x, y) == p.Level(x + 1, y);
    same += equal;
  }
  EXPECT_LT(same, 30) << "columns that repeat their neighbour";
  // Shorter than N too: drawn, not refused.
  const std::string tiny = dir.Write("tiny.wav", Tone(8000, 1000, 0.5, 0.05));
  const RunResult r = Plot({"--points", "4096", tiny, dir.Path("tiny.png")});
  EXPECT_EQ(r.status, 0) << r.errors;
}

// --- Windows and resolution -----------------------------------------------------

struct WindowCase {
  const char* name;
  double leakDb;  // the level 40 bins from a tone half a bin off centre, at most (or at least, below 0)
};

class WindowTest : public ::testing::TestWithParam<WindowCase> {};

// A full-scale sine at a bin centre reads 0 dBFS with every window; a
// rectangular window leaks far from a tone between bins, a Blackman one
// does not.
TEST_P(WindowTest, ZeroDbfsAtABinCentreAndTheWindowsLeakage) {
  const WindowCase& c = GetParam();
  const TempDir dir;
  // 1000 Hz at 16 kHz, N = 1024: bin 64 exactly.
  const std::string centred = dir.Write("centred.wav", Tone(16000, 1000, 1.0, 1.0));
  ASSERT_EQ(Plot({"--bare", "--gray", "--window", c.name, "--top", "1", "--range", "25", "--hop", "1024", centred,
                  dir.Path("c.png")})
                .status,
            0);
  const double db = Decode(dir.Path("c.png")).Brightest() / 255 * 25 - 24;
  EXPECT_NEAR(db, 0, 0.1 + 25.0 / 255 / 2) << c.name;

  // 40 bins away from a tone at bin 64.5.
  const std::string between = dir.Write("between.wav", Tone(16000, 1007.8125, 0.9, 1.0));
  ASSERT_EQ(
      Plot({"--bare", "--gray", "--window", c.name, "--hop", "1024", "--height", "512", between, dir.Path("b.png")})
          .status,
      0);
  const Picture p = Decode(dir.Path("b.png"));
  const double far = p.Level(p.width / 2, 511 - (64 + 40)) / 255 * 120 - 120;
  if (c.leakDb < 0) EXPECT_LT(far, c.leakDb) << c.name;
  else EXPECT_GT(far, -c.leakDb) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowTest,
                         ::testing::Values(WindowCase{"blackman", -90}, WindowCase{"hann", -70},
                                           WindowCase{"hamming", -45}, WindowCase{"rectangular", 50},
                                           WindowCase{"kaiser", -70}, WindowCase{"kaiser:4", -40},
                                           WindowCase{"flattop", -70}),
                         ByCaseName());

// 50 Hz and 55 Hz at 48 kHz: N = 65536 (0.73 Hz bins) resolves them, N =
// 4096 (11.7 Hz bins, a main lobe of six) merges them into one.
TEST(Resolution, FineBinsSeparateNeighbouringHum) {
  const TempDir dir;
  const std::string wav = dir.Write("hum.wav", Wav16(48000, 1, 6.0, [](int, long i) {
                                      const double t = static_cast<double>(i) / 48000;
                                      return 0.3 * std::sin(2 * M_PI * 50 * t) + 0.3 * std::sin(2 * M_PI * 55 * t);
                                    }));
  auto peaks = [&](int points) {
    // Rows of 0.5 Hz from 40 to 65 Hz, in the middle column.
    const RunResult r = Plot({"--bare", "--gray", "--points", std::to_string(points), "--fmin", "40", "--fmax", "65",
                              "--width", "20", "--height", "50", wav, dir.Path("h.png")});
    EXPECT_EQ(r.status, 0) << r.errors;
    const Picture p = Decode(dir.Path("h.png"));
    // The column's levels, a run of equal ones (rows sharing a bin) as one.
    std::vector<double> levels;
    for (int y = 0; y < p.height; y++)
      if (levels.empty() || p.Level(10, y) != levels.back()) levels.push_back(p.Level(10, y));
    const double top = *std::max_element(levels.begin(), levels.end());
    // Local maxima within 20 dB (42 grey levels) of the strongest: the
    // tones, not the window's side lobes.
    int count = 0;
    for (std::size_t i = 1; i + 1 < levels.size(); i++)
      count += levels[i] > levels[i - 1] && levels[i] > levels[i + 1] && levels[i] > top - 42;
    return count;
  };
  EXPECT_EQ(peaks(65536), 2);
  EXPECT_LE(peaks(4096), 1);
}

}  // namespace
