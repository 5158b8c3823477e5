// wavspec-plot: where tones land, what levels read, which formats it takes,
// what it refuses, and where the picture goes.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "options/options.h"
#include "pictures.h"
#include "test_support.h"
#include "wavspec_config.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;
const std::string kProgram = WAVSPEC_EXE;

// Where the picture's row for frequency f lies, by the documented mapping:
// the plot's height spans lo ... hi, linear or logarithmic, hi at the top.
// Or spaced evenly in a frequency scale (warp), from its published formula:
// mel after HTK or Slaney, Traunmueller's Bark, Glasberg and Moore's ERB-rate.
double Warp(const std::string& warp, double f) {
  if (warp == "mel-htk") return 2595 * std::log10(1 + f / 700);
  if (warp == "mel") return f < 1000 ? f * 3 / 200 : 15 + std::log(f / 1000) * 27 / std::log(6.4);
  if (warp == "bark") return 26.81 * f / (1960 + f) - 0.53;
  if (warp == "erb") return 21.4 * std::log10(1 + 0.00437 * f);
  return f;
}

double ExpectedRow(double f, double lo, double hi, int height, bool log, const std::string& warp = "") {
  double position = log ? std::log(f / lo) / std::log(hi / lo) : (f - lo) / (hi - lo);
  if (!warp.empty()) position = (Warp(warp, f) - Warp(warp, lo)) / (Warp(warp, hi) - Warp(warp, lo));
  return height - position * height - 0.5;
}

// --- Geometry -------------------------------------------------------------

struct GeometryCase {
  const char* name;
  std::vector<std::string> options;
  double hz;
  double lo, hi;  // the frequency range those options give
  bool log;
  std::string warp = "";  // a frequency scale (see Warp)
};

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, ToneLandsWhereTheAxisSaysItsFrequencyIs) {
  const GeometryCase& c = GetParam();
  const TempDir dir;
  const std::string wav = dir.Write("tone.wav", Tone(16000, c.hz, 0.5, 1.0));
  std::vector<std::string> args = {"--bare", "--width", "100", "--height", "300"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(wav);
  args.push_back(dir.Path("tone.png"));
  const RunResult r = RunProgram(kTool, args);
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture picture = Decode(dir.Path("tone.png"));
  ASSERT_TRUE(picture.ok);
  ASSERT_EQ(picture.width, 100);
  ASSERT_EQ(picture.height, 300);
  const double expected = ExpectedRow(c.hz, c.lo, c.hi, 300, c.log, c.warp);
  for (int x : {20, 50, 80}) EXPECT_NEAR(picture.BrightestRowCentre(x), expected, 1.0) << "column " << x;
}

INSTANTIATE_TEST_SUITE_P(
    Frequencies, GeometryTest,
    ::testing::Values(GeometryCase{"linear", {}, 1000, 0, 8000, false},
                      GeometryCase{"linear high", {}, 6500, 0, 8000, false},
                      GeometryCase{"linear cropped", {"--fmin", "500", "--fmax", "3000"}, 1200, 500, 3000, false},
                      GeometryCase{"log", {"--log"}, 203.125, 16000.0 / 1024, 8000, true},
                      GeometryCase{"log high", {"--log"}, 5000, 16000.0 / 1024, 8000, true},
                      GeometryCase{"log cropped", {"--log", "--fmin", "100", "--fmax=4000"}, 1500, 100, 4000, true},
                      GeometryCase{"short blocks", {"--points", "128", "--hop", "128"}, 3000, 0, 8000, false},
                      GeometryCase{"mel", {"--frequency-scale", "mel"}, 500, 0, 8000, false, "mel"},
                      GeometryCase{"mel high", {"--frequency-scale", "mel"}, 4000, 0, 8000, false, "mel"},
                      GeometryCase{"mel htk", {"--frequency-scale=mel", "--mel-formula", "htk"}, 1500, 0, 8000, false,
                                   "mel-htk"},
                      GeometryCase{"bark", {"--frequency-scale", "bark"}, 300, 0, 8000, false, "bark"},
                      GeometryCase{"bark cropped", {"--frequency-scale", "bark", "--fmin", "200", "--fmax", "6000"},
                                   2500, 200, 6000, false, "bark"},
                      GeometryCase{"erb", {"--frequency-scale", "erb"}, 700, 0, 8000, false, "erb"},
                      GeometryCase{"log spelt out", {"--frequency-scale", "log"}, 5000, 16000.0 / 1024, 8000, true}),
    ByCaseName());

// A tone that starts at t shows from the column the time axis gives t,
// within a hop (the blocks are a hop apart) and a pixel.
TEST(Picture, ToneStartsWhereTheTimeAxisSaysItStarts) {
  const TempDir dir;
  const int rate = 8000, width = 300;
  const double seconds = 1.5, start = 0.75;
  const std::string wav = dir.Write("onset.wav", Tone(rate, 1000, 0.5, seconds, start));
  const RunResult r = RunProgram(
      kTool, {"--bare", "--gray", "--width", std::to_string(width), "--height", "50", wav, dir.Path("onset.png")});
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture picture = Decode(dir.Path("onset.png"));
  ASSERT_TRUE(picture.ok);
  const int row = picture.BrightestRow(width * 9 / 10);
  // The first column within 6 dB of the tone's level.
  const double loud = picture.Level(width * 9 / 10, row);
  int first = 0;
  while (first < width && picture.Level(first, row) < loud - 255.0 * 6 / 120) first++;
  const double expected = start / seconds * width;
  const double tolerance = 256.0 / rate / seconds * width + 1;
  EXPECT_NEAR(first, expected, tolerance);
}

// --- Levels ---------------------------------------------------------------

// In --gray the grey level is linear in dB: 255 at 0 dBFS, 0 at -range.
// A sine at a bin centre (1000 Hz at 16 kHz, N = 1024) reads its level.
TEST(Picture, SineLevelsReadInDbfs) {
  const TempDir dir;
  const double range = 25;  // 0.098 dB per grey level
  for (double db : {0.0, -6.0, -20.0}) {
    const std::string wav = dir.Write("level.wav", Tone(16000, 1000, std::pow(10.0, db / 20), 1.0));
    const RunResult r =
        RunProgram(kTool, {"--bare", "--gray", "--range", "25", "--hop", "1024", wav, dir.Path("l.png")});
    ASSERT_EQ(r.status, 0) << r.errors;
    const Picture picture = Decode(dir.Path("l.png"));
    ASSERT_TRUE(picture.ok);
    EXPECT_TRUE(picture.gray);
    const double read = picture.Brightest() / 255 * range - range;
    EXPECT_NEAR(read, db, 0.1 + range / 255 / 2) << "a sine at " << db << " dBFS";
  }
}

// --- Formats and channels -------------------------------------------------

TEST(Picture, EveryFormatPutsTheToneOnTheSameRow) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "needs sox";
  const TempDir dir;
  const std::string source = dir.Path("tone.wav");
  ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 '" + source + "' synth 1 sine 2500 vol 0.5").c_str()), 0);
  struct Format {
    const char* file;
    const char* soxOptions;
  };
  int row = -1;
  for (const Format& f :
       {Format{"s16.wav", "-b 16"}, Format{"s24.wav", "-b 24"}, Format{"f32.wav", "-e floating-point -b 32"},
        Format{"ulaw.wav", "-e u-law"}, Format{"alaw.wav", "-e a-law"}, Format{"x.flac", ""}, Format{"x.aiff", ""}}) {
    const std::string path = dir.Path(f.file);
    ASSERT_EQ(std::system(("sox '" + source + "' " + f.soxOptions + " '" + path + "'").c_str()), 0) << f.file;
    const RunResult r = RunProgram(kTool, {"--bare", "--width", "40", "--height", "256", path, dir.Path("f.png")});
    ASSERT_EQ(r.status, 0) << f.file << ": " << r.errors;
    const Picture picture = Decode(dir.Path("f.png"));
    ASSERT_TRUE(picture.ok);
    const int here = picture.BrightestRow(20);
    if (row < 0) row = here;
    EXPECT_EQ(here, row) << f.file;
    EXPECT_NEAR(here, ExpectedRow(2500, 0, 8000, 256, false), 1.0) << f.file;
  }
}

// Each channel its own panel, stacked: a tone in the left channel only
// shows only in the first.
TEST(Picture, StereoGivesAPanelPerChannel) {
  const TempDir dir;
  const std::string wav = dir.Write("left.wav", Wav16(16000, 2, 1.0, [](int c, long i) {
                                      return c == 0 ? 0.5 * std::sin(2 * M_PI * 1000 * i / 16000) : 0.0;
                                    }));
  const RunResult r =
      RunProgram(kTool, {"--bare", "--gray", "--width", "50", "--height", "100", wav, dir.Path("s.png")});
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture picture = Decode(dir.Path("s.png"));
  ASSERT_TRUE(picture.ok);
  ASSERT_EQ(picture.height, 200);
  EXPECT_GT(picture.Level(25, picture.BrightestRow(25, 0, 100)), 200);
  EXPECT_LT(picture.Level(25, picture.BrightestRow(25, 100, 200)), 10) << "the right channel is silent";

  const RunResult one = RunProgram(
      kTool, {"--bare", "--gray", "--channel", "2", "--width", "50", "--height", "100", wav, dir.Path("s.png")});
  ASSERT_EQ(one.status, 0) << one.errors;
  EXPECT_EQ(Decode(dir.Path("s.png")).height, 100);
  EXPECT_LT(Decode(dir.Path("s.png")).Brightest(), 10);

  // The full picture is real: larger than the plots, with text and axes.
  const RunResult full = RunProgram(kTool, {wav, dir.Path("full.png")});
  ASSERT_EQ(full.status, 0) << full.errors;
  const Picture drawn = Decode(dir.Path("full.png"));
  ASSERT_TRUE(drawn.ok);
  EXPECT_GT(drawn.width, 1200);
  EXPECT_GT(drawn.height, 2 * 480);
}

// --- Record files ---------------------------------------------------------

// A record file of `records` records of `bins` values from value(r, k).
template <typename F>
Bytes RecordFile(long records, int bins, F value) {
  Bytes bytes;
  for (long r = 0; r < records; r++) {
    for (int k = 0; k < bins; k++) {
      const double v = value(r, k);
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      for (int b = 0; b < 8; b++) bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
    }
  }
  return bytes;
}

TEST(Picture, RecordFileDrawsOneColumnPerRecordWhenBare) {
  const TempDir dir;
  const int n = 128, bin = 20;
  std::vector<int> samples(40 * n);
  for (std::size_t i = 0; i < samples.size(); i++)
    samples[i] = static_cast<int>(std::lround(20000 * std::sin(2 * M_PI * bin * i / n)));
  const std::string wav = dir.Write("tone.wav", MonoWav(16, samples));
  ASSERT_EQ(RunProgram(kProgram, {wav, dir.Path("tone.spectrum"), std::to_string(n)}).status, 0);
  const RunResult r = RunProgram(kTool, {"--bare", dir.Path("tone.spectrum"), std::to_string(n), dir.Path("tone.png")});
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture picture = Decode(dir.Path("tone.png"));
  ASSERT_TRUE(picture.ok);
  EXPECT_EQ(picture.width, 40);
  EXPECT_EQ(picture.height, n / 2);
  for (int x = 0; x < picture.width; x++) EXPECT_EQ(picture.BrightestRow(x), n / 2 - 1 - bin) << "column " << x;

  // With --rate the same file gets axes in Hz and seconds: a full picture.
  const RunResult axes =
      RunProgram(kTool, {"--rate", "8000", dir.Path("tone.spectrum"), std::to_string(n), dir.Path("a.png")});
  ASSERT_EQ(axes.status, 0) << axes.errors;
  EXPECT_GT(Decode(dir.Path("a.png")).width, 1200);
}

TEST(Picture, ShrinkingMergesByMaximumAndEnlargingRepeats) {
  const TempDir dir;
  const int bins = 4;
  // One loud record among quiet ones must survive the merge.
  const std::string file = dir.Write(
      "long.spectrum", RecordFile(4501, bins, [](long r, int k) { return r == 1234 && k == 2 ? 1.0 : 1e-6; }));
  struct Case {
    std::vector<std::string> options;
    int width;
  };
  for (const Case& c : {Case{{}, 2000}, Case{{"--width", "300"}, 300}, Case{{"--width=9000"}, 9000}}) {
    std::vector<std::string> args = c.options;
    for (const std::string& a : {std::string("--bare"), file, std::string("8"), dir.Path("long.png")})
      args.push_back(a);
    ASSERT_EQ(RunProgram(kTool, args).status, 0);
    const Picture picture = Decode(dir.Path("long.png"));
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, bins);
    const int column = static_cast<int>((1234.5) * c.width / 4501);
    EXPECT_GT(picture.Level(column, bins - 1 - 2), 200) << "width " << c.width;
    EXPECT_LT(picture.Level(column, bins - 1 - 1), 60) << "width " << c.width;
  }
}

TEST(Picture, HugeRecordFileStreamsInBoundedMemory) {
  const TempDir dir;
  // 512 MiB of zero records (sparse), 67 million one-value records at POINTS = 2.
  const std::string file = dir.Path("huge.spectrum");
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 512L << 20), 0);
  close(fd);
  const RunResult r = RunProgram(kTool, {"--bare", file, "2", dir.Path("huge.png")}, "", "", 120);
  ASSERT_EQ(r.status, 0) << r.errors;
  const Picture picture = Decode(dir.Path("huge.png"));
  ASSERT_TRUE(picture.ok);
  EXPECT_EQ(picture.width, 2000);
  EXPECT_EQ(picture.height, 1);
  EXPECT_LT(r.maxResidentKiB, 64 * 1024) << "memory must be bounded by the image, not the file";
}

// A long file is analysed in ranges taken in turn by several cores; the
// picture is the same bytes as from one core, and from one run to the next,
// whether ranges fall inside columns or many blocks share each column
// (leaving some ranges empty), for either merge, for large N, and for coded
// formats, whose readers do not go on from range to range (MP3 is read in
// one pass: its decoder gives other samples after a seek).
struct CoresCase {
  const char* name;
  int channels;
  double seconds;
  const char* encoding;  // ffmpeg's name for a coded copy, or nullptr for the WAV
  std::vector<std::string> options;
};

class SameOnAnyCores : public ::testing::TestWithParam<CoresCase> {};

TEST_P(SameOnAnyCores, SameBytesOnOneCoreAndOnMany) {
  const CoresCase& c = GetParam();
  if (c.encoding != nullptr && !HaveProgram("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  const TempDir dir;
  std::string input = dir.Write("long.wav", Wav16(8000, c.channels, c.seconds, [](int channel, long i) {
                                  return 0.5 * std::sin(2 * M_PI * (200 + 3000.0 * i / 480000) * i / 8000) +
                                         0.1 * channel * std::sin(0.3 * i);
                                }));
  if (c.encoding != nullptr) {
    const std::string coded = dir.Path(std::string("long.") + c.encoding);
    const std::string command = "ffmpeg -loglevel error -i " + input + " " + coded;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    input = coded;
  }
  std::vector<Bytes> pictures;
  for (int run : {0, 1, 2}) {  // one core, then many twice
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {input, dir.Path("p.png")});
    const RunResult r = RunProgram(kTool, args, "", "", 60, [run] {
      if (run == 0) PinToOneCore();
    });
    ASSERT_EQ(r.status, 0) << r.errors;
    pictures.push_back(ReadFile(dir.Path("p.png")));
  }
  EXPECT_TRUE(pictures[0] == pictures[1]) << "one core and many";
  EXPECT_TRUE(pictures[1] == pictures[2]) << "one run and the next";
}

INSTANTIATE_TEST_SUITE_P(
    Picture, SameOnAnyCores,
    ::testing::Values(
        CoresCase{"RangesInsideColumns", 1, 60.0, nullptr, {"--points", "256", "--hop", "32", "--width", "700"}},
        CoresCase{"ManyBlocksPerColumnMean",
                  2,
                  60.0,
                  nullptr,
                  {"--points", "256", "--hop", "32", "--width", "37", "--merge", "mean"}},
        CoresCase{"EmptyRanges", 1, 600.01, nullptr, {"--points", "256", "--hop", "256", "--width", "8"}},
        CoresCase{"LargeN", 1, 60.0, nullptr, {"--points", "8192", "--hop", "64", "--width", "300"}},
        CoresCase{"Flac", 1, 60.0, "flac", {"--points", "256", "--hop", "32", "--width", "700"}},
        CoresCase{"Mp3", 1, 60.0, "mp3", {"--points", "256", "--hop", "32", "--width", "700"}}),
    [](const ::testing::TestParamInfo<CoresCase>& info) { return info.param.name; });

// Every code path draws the same picture bytes: the plain one, AVX2's four
// blocks in lanes and, where the CPU has AVX-512, eight at a time with
// their squares kept in the lanes: through many blocks per column, tails
// of four and one, a switch to magnitudes inside a column (a NaN in a
// float file), 8-bit words, N = 2, and a part whose blocks begin before it.
struct PathCase {
  const char* name;
  int format;  // libsndfile's subformat, in a WAV
  int channels;
  double seconds;
  bool nan;  // a NaN half way
  std::vector<std::string> options;
};

class SameOnEveryPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SameOnEveryPath, SameBytesOnEveryCodePath) {
  const PathCase& c = GetParam();
  const TempDir dir;
  const std::string input = dir.Path("in.wav");
  const long frames = std::lround(c.seconds * 8000);
  ASSERT_TRUE(WriteSound(input, SF_FORMAT_WAV | c.format, 8000, c.channels, frames, [&](int channel, long i) {
    if (c.nan && i == frames / 2) return std::numeric_limits<double>::quiet_NaN();
    return 0.5 * std::sin(2 * M_PI * (200 + 3000.0 * i / frames) * i / 8000) + 0.1 * channel * std::sin(0.3 * i);
  }));
  std::vector<Bytes> pictures;
  for (const char* path : {"plain", "avx2", ""}) {  // "": the fastest this CPU has
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {input, dir.Path("p.png")});
    const RunResult r = RunProgram(kTool, args, "", "", 60, [path] {
      if (*path != 0) setenv("WAVSPEC_FFT_PATH", path, 1);
      else unsetenv("WAVSPEC_FFT_PATH");
    });
    ASSERT_EQ(r.status, 0) << path << ": " << r.errors;
    pictures.push_back(ReadFile(dir.Path("p.png")));
  }
  EXPECT_TRUE(pictures[0] == pictures[1]) << "plain and AVX2";
  EXPECT_TRUE(pictures[0] == pictures[2]) << "plain and the fastest path";
}

INSTANTIATE_TEST_SUITE_P(
    Picture, SameOnEveryPath,
    ::testing::Values(
        PathCase{"ManyBlocksPerColumn",
                 SF_FORMAT_PCM_16,
                 1,
                 60.0,
                 false,
                 {"--points", "16", "--hop", "7", "--width", "300"}},
        PathCase{
            "NanInStereoFloat", SF_FORMAT_FLOAT, 2, 20.0, true, {"--points", "256", "--hop", "32", "--width", "200"}},
        PathCase{"TailsOfFourAndOne",
                 SF_FORMAT_PCM_16,
                 1,
                 10.0013,
                 false,
                 {"--points", "64", "--hop", "64", "--width", "100"}},
        PathCase{"EightBit", SF_FORMAT_PCM_U8, 1, 30.0, false, {"--points", "512", "--width", "250"}},
        PathCase{"TwoPoints", SF_FORMAT_PCM_16, 1, 3.0, false, {"--points", "2", "--hop", "1", "--width", "500"}},
        PathCase{"Part", SF_FORMAT_PCM_16, 2, 30.0, false, {"--start", "0.01", "--duration", "5", "--width", "400"}}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// Every long option is in the help, the man page and the README.
TEST(Picture, EveryOptionIsDocumented) {
  const std::string help = RunProgram(kTool, {"--help"}).output;
  const Bytes man = ReadFile(WAVSPEC_SOURCE_DIR "/programs/wavspec-plot/wavspec-plot.1");
  const Bytes readme = ReadFile(WAVSPEC_SOURCE_DIR "/README.md");
  const std::string manText(man.begin(), man.end()), readmeText(readme.begin(), readme.end());
  // The name, followed by something that cannot continue it.
  auto mentions = [](const std::string& text, const std::string& option) {
    for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
      const char next = at + option.size() < text.size() ? text[at + option.size()] : ' ';
      if (!std::isalnum(static_cast<unsigned char>(next)) && next != '-') return true;
    }
    return false;
  };
  const std::vector<std::string> names = LongOptionNames();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_TRUE(mentions(help, "--" + name)) << "--help lacks --" << name;
    std::string roff = "\\-\\-";  // roff writes each hyphen as \-
    for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(mentions(manText, roff)) << "the man page lacks --" << name;
    EXPECT_TRUE(mentions(readmeText, "--" + name)) << "the README lacks --" << name;
  }
}

TEST(Picture, HelpAndVersion) {
  RunResult r = RunProgram(kTool, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind("Usage: wavspec-plot", 0), 0u);
  r = RunProgram(kTool, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "wavspec-plot " WAVSPEC_VERSION
                      "\nCopyright (c) 2026 the wavspec authors. MIT License: see the LICENSE file.\n");
}

// --- Refusals -------------------------------------------------------------

struct BadCase {
  const char* name;
  std::vector<std::string> args;  // AUDIO, RECORDS, TEXT, MISSING, PNG, NODIR, DIR stand for paths
  const char* says;               // a fragment of the error line
};

class RefusalTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusalTest, OneLineAndNothingLeftBehind) {
  const TempDir dir;
  const BadCase& c = GetParam();
  const Bytes audio = Tone(8000, 1000, 0.5, 0.5), records(64, 0), text = {'h', 'e', 'l', 'l', 'o', '\n'};
  dir.Write("in.wav", audio);
  dir.Write("in.spectrum", records);
  dir.Write("notes.txt", text);
  mkdir(dir.Path("folder.png").c_str(), 0755);
  // The input's own files under a picture's name.
  link(dir.Path("in.wav").c_str(), dir.Path("sound.png").c_str());
  link(dir.Path("in.spectrum").c_str(), dir.Path("records.png").c_str());
  std::vector<std::string> args;
  for (std::string a : c.args) {
    if (a == "AUDIO") a = dir.Path("in.wav");
    if (a == "RECORDS") a = dir.Path("in.spectrum");
    if (a == "TEXT") a = dir.Path("notes.txt");
    if (a == "PNG") a = dir.Path("out.png");
    if (a == "PAGE") a = dir.Path("out.html");
    if (a == "DIR") a = dir.Path("folder.png");
    if (a == "AUDIO AS PNG") a = dir.Path("sound.png");
    if (a == "RECORDS AS PNG") a = dir.Path("records.png");
    if (a == "MISSING") a = dir.Path("missing.wav");
    if (a == "NODIR") a = dir.Path("no/such/dir/out.png");
    args.push_back(a);
  }
  const RunResult r = RunProgram(kTool, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors.rfind("wavspec-plot: ", 0), 0u) << r.errors;
  EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
  EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
  EXPECT_EQ(ListFolder(dir.Path("")),
            (std::vector<std::string>{"folder.png", "in.spectrum", "in.wav", "notes.txt", "records.png", "sound.png"}))
      << "no picture, no temporary file";
  EXPECT_EQ(ListFolder(dir.Path("folder.png")), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(dir.Path("in.wav")), audio);
  EXPECT_EQ(ReadFile(dir.Path("in.spectrum")), records);
}

const double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(BadCase{"missing input", {"MISSING", "PNG"}, "cannot read"},
                      BadCase{"not audio", {"TEXT", "PNG"}, "cannot read"},
                      BadCase{"points not a power of two", {"--points", "1000", "AUDIO", "PNG"}, "--points"},
                      BadCase{"hop 0", {"--hop", "0", "AUDIO", "PNG"}, "--hop"},
                      BadCase{"hop above N", {"--points", "256", "--hop", "512", "AUDIO", "PNG"}, "--hop"},
                      BadCase{"fmin above fmax", {"--fmin", "3000", "--fmax", "2000", "AUDIO", "PNG"}, "--fmin"},
                      BadCase{"fmax above Nyquist", {"--fmax", "5000", "AUDIO", "PNG"}, "--fmax"},
                      BadCase{"no such channel", {"--channel", "2", "AUDIO", "PNG"}, "--channel"},
                      BadCase{"width 0", {"--width", "0", "AUDIO", "PNG"}, "--width"},
                      BadCase{"height not a number", {"--height", "tall", "AUDIO", "PNG"}, "--height"},
                      BadCase{"width without value", {"AUDIO", "PNG", "--width"}, "needs a value"},
                      BadCase{"negative range", {"--range", "-3", "AUDIO", "PNG"}, "--range"},
                      BadCase{"unknown option", {"--colour", "AUDIO", "PNG"}, "unknown option --colour"},
                      BadCase{"rate for audio", {"--rate", "8000", "AUDIO", "PNG"}, "--rate"},
                      BadCase{"too few operands", {"AUDIO"}, "expected"},
                      BadCase{"unwritable image", {"AUDIO", "NODIR"}, "cannot write"},
                      BadCase{"image is a directory", {"AUDIO", "DIR"}, "directory"},
                      BadCase{"image is the input", {"AUDIO", "AUDIO AS PNG"}, "input's own file"},
                      BadCase{"image is the record file", {"RECORDS", "8", "RECORDS AS PNG"}, "input's own file"},
                      BadCase{"image of another format", {"AUDIO", "TEXT"}, "must end in .png, .svg, .pdf, .html, .npz, .npy or .csv"},
                      BadCase{"bare page", {"--bare", "AUDIO", "PAGE"}, "--bare is for pictures"},
                      BadCase{"scaled page", {"--scale", "2", "AUDIO", "PAGE"}, "--scale is for pictures"},
                      BadCase{"negative points", {"RECORDS", "-512", "PNG"}, "POINTS must be a power of two"},
                      BadCase{"points 8192", {"RECORDS", "8192", "PNG"}, "POINTS must be"},
                      BadCase{"partial record", {"RECORDS", "32", "PNG"}, "whole number"},
                      BadCase{"hop for records", {"--hop", "4", "RECORDS", "8", "PNG"}, "--hop"}),
    ByCaseName());

// libsndfile's reasons, in the program's own form: no closing full stop,
// and for a regular file that ends inside what its header announced (here
// MPEG audio in a WAV with no frame), not its "possibly a pipe?".
TEST(Picture, UnreadableFilesGiveAReason) {
  const TempDir dir;
  Bytes format;
  for (unsigned v : {0x55u, 1u}) PutLE16(format, v);  // MPEG layer 3, mono
  for (std::uint32_t v : {8000u, 1000u}) PutLE32(format, v);
  for (unsigned v : {1u, 0u, 12u}) PutLE16(format, v);
  format.resize(format.size() + 12, 0);
  Wav mpeg;
  PutTag(mpeg.bytes, "RIFF");
  PutLE32(mpeg.bytes, 4 + 8 + static_cast<std::uint32_t>(format.size()) + 8 + 64);
  PutTag(mpeg.bytes, "WAVE");
  mpeg.Chunk("fmt ", format).Data(Bytes(64, 0));
  struct Case {
    const char* name;
    Bytes file;
    const char* says;
  };
  for (const Case& c :
       {Case{"notes.txt", {'h', 'i', '\n'}, "notes.txt: Format not recognised\n"},
        Case{"frameless.wav", mpeg.bytes, "frameless.wav: the file ends before its header or its first frames do\n"}}) {
    const RunResult r = RunProgram(kTool, {dir.Write(c.name, c.file), dir.Path("out.png")});
    EXPECT_EQ(r.status, 1) << c.name;
    // (libmpg123 prints notes of its own before the one line.)
    const std::size_t line = r.errors.rfind('\n', r.errors.size() - 2);
    const std::string last = r.errors.substr(line == std::string::npos ? 0 : line + 1);
    EXPECT_EQ(last.rfind("wavspec-plot: cannot read ", 0), 0u) << r.errors;
    EXPECT_EQ(last.size() >= std::strlen(c.says) ? last.substr(last.size() - std::strlen(c.says)) : last, c.says);
    EXPECT_FALSE(FileExists(dir.Path("out.png")));
  }
}

TEST(Picture, BadRecordValuesAreRefused) {
  const TempDir dir;
  struct Case {
    Bytes file;
    const char* says;
  };
  for (const Case& c :
       {Case{RecordFile(3, 4, [](long r, int k) { return r == 2 && k == 1 ? -1.0 : 1.0; }), "record 2, bin 1"},
        Case{RecordFile(3, 4, [](long, int k) { return k == 0 ? -kInfinity : 1.0; }), "negative"},
        Case{{}, "is empty"}}) {
    dir.Write("bad.spectrum", c.file);
    const RunResult r = RunProgram(kTool, {dir.Path("bad.spectrum"), "8", dir.Path("out.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
    EXPECT_EQ(ListFolder(dir.Path("")), std::vector<std::string>{"bad.spectrum"});
  }
}

// --- Where the picture goes -----------------------------------------------

bool IsPng(const Bytes& bytes) { return bytes.size() > 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

struct DestinationCase {
  const char* name;
  // Prepares what stands at the image path (dir/out.png) and returns the
  // path to give the tool.
  std::function<std::string(const TempDir&)> prepare;
  // Runs the tool; returns the picture's bytes as they reached their reader.
  std::function<Bytes(const TempDir&, const std::string& image, RunResult&)> run;
  std::vector<std::string> left;
  // Checks what stands there afterwards.
  std::function<void(const TempDir&)> check;
  bool readBack = true;  // false: the bytes cannot be read back (/dev/null)
};

Bytes RunPlain(const TempDir& dir, const std::string& image, RunResult& r) {
  r = RunProgram(kTool, {"--bare", "--width", "64", "--height", "32", dir.Path("in.wav"), image});
  return ReadFile(dir.Path("out.png"));
}

mode_t Mode(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

std::vector<DestinationCase> DestinationCases() {
  return {
      {"new file",
       [](const TempDir& d) { return d.Path("out.png"); },
       RunPlain,
       {"in.wav", "out.png"},
       [](const TempDir& d) { EXPECT_TRUE(S_ISREG(Mode(d.Path("out.png")))); }},
      {"existing file keeps its mode",
       [](const TempDir& d) {
         d.Write("out.png", {'o', 'l', 'd'});
         chmod(d.Path("out.png").c_str(), 0640);
         return d.Path("out.png");
       },
       RunPlain,
       {"in.wav", "out.png"},
       [](const TempDir& d) { EXPECT_EQ(Mode(d.Path("out.png")) & 07777, 0640u); }},
      {"symlink is followed",
       [](const TempDir& d) {
         mkdir(d.Path("pictures").c_str(), 0755);
         d.Write("pictures/real.png", {'o', 'l', 'd'});
         symlink("pictures/real.png", d.Path("out.png").c_str());
         return d.Path("out.png");
       },
       RunPlain,
       {"in.wav", "out.png", "pictures"},
       [](const TempDir& d) {
         EXPECT_TRUE(S_ISLNK(Mode(d.Path("out.png")))) << "the link stays a link";
         EXPECT_TRUE(IsPng(ReadFile(d.Path("pictures/real.png"))));
         EXPECT_EQ(ListFolder(d.Path("pictures")), std::vector<std::string>{"real.png"});
       }},
      {"hard link is kept",
       [](const TempDir& d) {
         d.Write("out.png", {'o', 'l', 'd'});
         link(d.Path("out.png").c_str(), d.Path("other.png").c_str());
         return d.Path("out.png");
       },
       RunPlain,
       {"in.wav", "other.png", "out.png"},
       [](const TempDir& d) { EXPECT_EQ(ReadFile(d.Path("other.png")), ReadFile(d.Path("out.png"))); }},
      {"FIFO is written into",
       [](const TempDir& d) {
         mkfifo(d.Path("out.png").c_str(), 0644);
         return d.Path("out.png");
       },
       [](const TempDir& d, const std::string& image, RunResult& r) {
         Bytes got;
         std::thread reader([&] { got = ReadFile(d.Path("out.png")); });
         r = RunProgram(kTool, {"--bare", "--width", "64", "--height", "32", d.Path("in.wav"), image});
         reader.join();
         return got;
       },
       {"in.wav", "out.png"},
       [](const TempDir& d) { EXPECT_TRUE(S_ISFIFO(Mode(d.Path("out.png")))); }},
      {"standard output, a pipe",
       [](const TempDir&) { return std::string("/dev/stdout"); },
       [](const TempDir& d, const std::string& image, RunResult& r) {
         int fds[2];
         EXPECT_EQ(pipe(fds), 0);
         Bytes got;
         r = RunProgram(
             kTool, {"--bare", "--width", "64", "--height", "32", d.Path("in.wav"), image}, "", "", 30,
             [&] { dup2(fds[1], 1), close(fds[0]), close(fds[1]); },
             [&](int) {
               close(fds[1]);
               got = ReadFile("/dev/fd/" + std::to_string(fds[0]));
               close(fds[0]);
             });
         return got;
       },
       {"in.wav"},
       nullptr},
      {"character device stays one",
       [](const TempDir&) { return std::string("/dev/null"); },
       [](const TempDir& d, const std::string& image, RunResult& r) {
         r = RunProgram(kTool, {"--bare", "--width", "64", "--height", "32", d.Path("in.wav"), image});
         return Bytes{};
       },
       {"in.wav"},
       [](const TempDir&) { EXPECT_TRUE(S_ISCHR(Mode("/dev/null"))); },
       false},
  };
}

class DestinationTest : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(DestinationTest, PictureArrivesWholeAndNothingElseChanges) {
  const DestinationCase& c = GetParam();
  const TempDir dir;
  const Bytes audio = Tone(8000, 1000, 0.5, 0.5);
  dir.Write("in.wav", audio);
  const std::string image = c.prepare(dir);
  RunResult r;
  const Bytes got = c.run(dir, image, r);
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  if (c.readBack) {
    EXPECT_TRUE(IsPng(got)) << got.size() << " bytes";
  }
  EXPECT_EQ(ReadFile(dir.Path("in.wav")), audio);
  EXPECT_EQ(ListFolder(dir.Path("")), c.left);
  if (c.check) c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Destinations, DestinationTest, ::testing::ValuesIn(DestinationCases()), ByCaseName());

// Stopped mid-run, or out of memory: no picture and no temporary file.
// The input is a FIFO fed with a header that promises a long file and a
// piece of it, so the run waits for more; the signal comes once the
// temporary file is there.
TEST(Picture, StoppedRunsLeaveNothing) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const TempDir dir;
    const std::string fifo = dir.Path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bool sawTemporary = false;
    const RunResult r = RunProgram(kTool, {fifo, dir.Path("out.png")}, "", "", 30, nullptr, [&](int pid) {
      const int fd = open(fifo.c_str(), O_WRONLY);
      Bytes head = Wav16(8000, 1, 1.0, [](int, long) { return 0.0; });
      head[40] = 0, head[41] = 0, head[42] = 0, head[43] = 0x10;  // the data chunk claims 256 MiB
      if (write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) ADD_FAILURE() << "write";
      for (int i = 0; i < 1000 && !sawTemporary; i++) {
        for (const std::string& name : ListFolder(dir.Path("")))
          if (name.rfind("out.png.", 0) == 0) sawTemporary = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pid, signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      close(fd);
    });
    EXPECT_TRUE(sawTemporary);
    EXPECT_EQ(r.signal, signal);
    unlink(fifo.c_str());
    EXPECT_EQ(ListFolder(dir.Path("")), std::vector<std::string>{}) << "signal " << signal;
  }
}

TEST(Picture, OutOfMemoryIsOneLine) {
  const TempDir dir;
  dir.Write("in.wav", Tone(8000, 1000, 0.5, 0.5));
  const RunResult r = RunProgram(
      kTool, {"--width", "8000", "--height", "8000", dir.Path("in.wav"), dir.Path("out.png")}, "", "", 30, [] {
        if (AddressSanitizerBuild()) {
          setenv("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=64", 1);
        } else {
          const struct rlimit limit = {128 << 20, 128 << 20};
          setrlimit(RLIMIT_AS, &limit);
        }
      });
  EXPECT_EQ(r.status, 1);
  std::string errors = r.errors;
  if (AddressSanitizerBuild()) {
    // AddressSanitizer warns about the refused allocation first.
    while (errors.rfind("==", 0) == 0) errors.erase(0, errors.find('\n') + 1);
  }
  EXPECT_EQ(errors.rfind("wavspec-plot: out of memory", 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_EQ(ListFolder(dir.Path("")), std::vector<std::string>{"in.wav"});
}

// Operands that begin with "-" after "--".
TEST(Picture, DoubleDashEndsTheOptions) {
  const TempDir dir;
  dir.Write("-tone.wav", Tone(8000, 1000, 0.5, 0.5));
  const RunResult r = RunProgram(kTool, {"--bare", "--", "-tone.wav", "-tone.png"}, "", dir.Path(""));
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(IsPng(ReadFile(dir.Path("-tone.png"))));
}

}  // namespace
