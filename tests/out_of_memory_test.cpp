// Allocations failing one place at a time, through a preloaded allocator
// that refuses requests of one size (see support/fail_malloc.cpp): each
// program must say so in its own words, with status 1, and leave nothing
// that could pass for a result.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "large_fft.h"
#include "test_support.h"

namespace {

#ifdef WAVSPEC_FAIL_MALLOC
const std::string kWavspec = WAVSPEC_EXE;
#ifdef WAVSPEC_PLOT_EXE
const std::string kPlot = WAVSPEC_PLOT_EXE;
#else
const std::string kPlot;
#endif

// Sizes the cases rely on: a plot of 1000 x 333 pixels is one calloc of
// this many bytes, made just before the analysis starts.
const char kGridBytes[] = "1332000";

struct FailureCase {
  const char* name;
  bool plot;                      // wavspec-plot, else wavspec
  std::vector<std::string> args;  // IN and OUT stand for the paths
  std::vector<std::string> env;   // FAIL_MALLOC_... settings
  std::string output;             // the whole of standard output
  std::string errors;             // the whole of standard error
  bool needsWorker = false;       // needs two usable cores
  int status = 1;                 // 0: the run gets by without what was refused
  std::string image = "out.png";  // wavspec-plot's output
};

const char kOutOfMemory[] = "wavspec-plot: out of memory\n";
const std::vector<std::string> kGrid = {"--width", "1000", "--height", "333"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// wavspec-plot's read buffer at N = 1024 and hop 256: a block and the hops
// to the last of the blocks the transform takes at once on this CPU and
// path (four, or eight), and two pieces of 16 Ki samples, each held as the
// 16-bit word read (on a little-endian machine; else as a double).
std::string ReadBufferBytes() {
  LargeTransform transform;
  if (!transform.Prepare(1024)) return "0";
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const int bytes = 2;
#else
  const int bytes = 8;
#endif
  return std::to_string((1024 + (transform.Width() - 1) * 256 + 32768) * bytes);
}

std::vector<FailureCase> Cases() {
  const std::string summary = "Performing 2 point FFTs on a 16-bit wave file with 2400000 samples";
  return {
      // wavspec at N = 2: the arrays are 64, 64 and 16 bytes, then the sine
      // table takes 16 and the bit-reversal table 2; the read buffer is
      // 256 KiB and a page.
      {"wavspec sine table",
       false,
       {"IN", "OUT", "2"},
       {"FAIL_MALLOC_SIZE=16", "FAIL_MALLOC_SKIP=1"},
       summary + "Error allocating memory for Sine table.\n",
       ""},
      {"wavspec bit reversal table",
       false,
       {"IN", "OUT", "2"},
       {"FAIL_MALLOC_SIZE=2"},
       summary + "Error allocating memory for BitReversed.\n",
       ""},
      {"wavspec read buffer",
       false,
       {"IN", "OUT", "2"},
       {"FAIL_MALLOC_SIZE=266240"},
       summary + "Error allocating memory\n",
       ""},
      // wavspec-plot: the engine's sine table at N = 4096 (32 KiB, the
      // first request of that size once the grid is there), a read buffer
      // (see ReadBufferBytes) on the main thread or on a worker, the grid, the
      // surface of a bare grey picture (780-byte rows, 555 of them), and
      // the PNG writer's row of a bare colour one (3 x 1111 bytes).
      {"engine tables",
       true,
       With(With({"--points", "4096"}, kGrid), {"IN", "OUT"}),
       {"FAIL_MALLOC_SIZE=32768", std::string("FAIL_MALLOC_AFTER=") + kGridBytes},
       "",
       kOutOfMemory},
      {"read buffer on the main thread",
       true,
       With(kGrid, {"IN", "OUT"}),
       {"FAIL_MALLOC_SIZE=" + ReadBufferBytes(), "FAIL_MALLOC_THREAD=main",
        std::string("FAIL_MALLOC_AFTER=") + kGridBytes},
       "",
       kOutOfMemory},
      // A worker that runs short hands its range back to the main thread.
      {"read buffer on a worker",
       true,
       With(kGrid, {"IN", "OUT"}),
       {"FAIL_MALLOC_SIZE=" + ReadBufferBytes(), "FAIL_MALLOC_THREAD=worker"},
       "",
       "",
       true,
       0},
      {"plot grid",
       true,
       With(kGrid, {"IN", "OUT"}),
       {std::string("FAIL_MALLOC_SIZE=") + kGridBytes},
       "",
       "wavspec-plot: out of memory for a plot of 1000 x 333 pixels\n"},
      {"surface",
       true,
       {"--bare", "--gray", "--width", "777", "--height", "555", "IN", "OUT"},
       {"FAIL_MALLOC_SIZE=432900"},
       "",
       kOutOfMemory},
      {"PNG writer",
       true,
       {"--bare", "--width", "1111", "--height", "100", "IN", "OUT"},
       {"FAIL_MALLOC_SIZE=3333"},
       "",
       kOutOfMemory},
      // An SVG or PDF document refers to each plot's image (777 x 555
      // RGB: as many bytes as the grid, and then the image); cairo copies an
      // image it still refers to when the image is destroyed, and crashed
      // when that third request failed. The images are kept instead.
      {"vector plot not copied (svg)",
       true,
       {"--bare", "--width", "777", "--height", "555", "IN", "OUT"},
       {"FAIL_MALLOC_SIZE=1724940", "FAIL_MALLOC_SKIP=2"},
       "",
       "",
       false,
       0,
       "out.svg"},
      {"vector plot not copied (pdf)",
       true,
       {"--bare", "--width", "777", "--height", "555", "IN", "OUT"},
       {"FAIL_MALLOC_SIZE=1724940", "FAIL_MALLOC_SKIP=2"},
       "",
       "",
       false,
       0,
       "out.pdf"},
      // The MP3 encoder crashes where one of its buffers cannot be had
      // (one of 147456 bytes at 8 kHz, mono): the page's sound is encoded
      // in a child process, whose crash is one line here.
      {"page's sound encoder",
       true,
       {"IN", "OUT"},
       {"FAIL_MALLOC_SIZE=147456"},
       "",
       "wavspec-plot: cannot encode the page's sound: its encoder crashed (Segmentation fault)\n",
       false,
       1,
       "out.html"},
  };
}

long UsableCores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// 300 s of a tone at 8 kHz: 9371 blocks at the defaults, enough for the
// analysis to take several threads.
const Bytes& LongWav() {
  static const Bytes wav = [] {
    std::vector<int> samples(2400000);
    for (std::size_t i = 0; i < samples.size(); i++)
      samples[i] = static_cast<int>(std::lround(16000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 8000)));
    return MonoWav(16, samples);
  }();
  return wav;
}

class OutOfMemoryTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OutOfMemoryTest, OneMessageStatusOneNothingLeft) {
  const FailureCase& c = GetParam();
  if (c.plot && kPlot.empty()) GTEST_SKIP() << "wavspec-plot is not built";
  if (c.needsWorker && UsableCores() < 2) GTEST_SKIP() << "needs two usable cores";
  const TempDir dir;
  const std::string in = dir.Write("in.wav", LongWav());
  const std::string out = dir.Path(c.plot ? c.image : "out.spectrum");
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "IN" ? in : a == "OUT" ? out : a);
  const RunResult r = RunProgram(c.plot ? kPlot : kWavspec, args, "", "", 60, [&] {
    for (const std::string& e : c.env) putenv(const_cast<char*>(e.c_str()));
    setenv("LD_PRELOAD", WAVSPEC_FAIL_MALLOC, 1);
  });
  EXPECT_EQ(r.status, c.status) << r.errors;
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.errors, c.errors);
  if (c.plot && c.status == 0) {
    EXPECT_EQ(ListFolder(dir.Path("")), (std::vector<std::string>{"in.wav", c.image}));
  } else if (c.plot) {
    EXPECT_EQ(ListFolder(dir.Path("")), std::vector<std::string>{"in.wav"}) << "no picture, no temporary file";
  } else {
    // wavspec creates its output first; a failed run leaves it empty.
    EXPECT_EQ(ListFolder(dir.Path("")), (std::vector<std::string>{"in.wav", "out.spectrum"}));
    EXPECT_EQ(ReadFile(out).size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Allocations, OutOfMemoryTest, ::testing::ValuesIn(Cases()), ByCaseName());

// Each large request of a PDF's run failed alone, one run for each: the run
// gives the whole PDF, its title's text in it, or one line, status 1 and no
// file (or, where cairo itself crashes, still no file). cairo loses some of
// these failures while it writes the fonts and reports success: the PDF
// then holds no text at all, and it must not replace a picture.
TEST(PdfShortOfMemory, EachLargeRequestFailedAloneGivesTheWholePdfOrNone) {
  if (kPlot.empty()) GTEST_SKIP() << "wavspec-plot is not built";
  if (std::system("command -v pdftotext > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs pdftotext (Debian: poppler-utils)";
  const TempDir dir;
  std::vector<int> samples(16000);
  for (std::size_t i = 0; i < samples.size(); i++)
    samples[i] = static_cast<int>(std::lround(16000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 8000)));
  const std::string in = dir.Write("in.wav", MonoWav(16, samples));
  const std::string out = dir.Path("out.pdf");
  const std::vector<std::string> args = {"--title", "Tone title", in, out};
  // The run's requests of 64 KiB and more, from fail_malloc's trace.
  const RunResult traced = RunProgram(kPlot, args, "", "", 60, [] {
    setenv("FAIL_MALLOC_TRACE", "1", 1);
    setenv("LD_PRELOAD", WAVSPEC_FAIL_MALLOC, 1);
  });
  ASSERT_EQ(traced.status, 0);
  int large = 0;
  for (std::size_t at = traced.errors.find("alloc "); at != std::string::npos;
       at = traced.errors.find("alloc ", at + 1))
    large += std::atol(traced.errors.c_str() + at + 6) >= 65536;
  ASSERT_GT(large, 5);
  int whole = 0, refused = 0;
  for (int k = 0; k < large; k++) {
    SCOPED_TRACE("request " + std::to_string(k + 1) + " of " + std::to_string(large));
    unlink(out.c_str());
    const RunResult r = RunProgram(kPlot, args, "", "", 60, [k] {
      setenv("FAIL_MALLOC_MIN", "65536", 1);
      setenv("FAIL_MALLOC_SKIP", std::to_string(k).c_str(), 1);
      setenv("FAIL_MALLOC_COUNT", "1", 1);
      setenv("LD_PRELOAD", WAVSPEC_FAIL_MALLOC, 1);
    });
    if (r.status == 0) {
      whole++;
      EXPECT_EQ(ListFolder(dir.Path("")), (std::vector<std::string>{"in.wav", "out.pdf"}));
      const RunResult text = RunProgram("/bin/sh", {"-c", "pdftotext '" + out + "' - 2>/dev/null"});
      EXPECT_NE(text.output.find("Tone title"), std::string::npos) << "a PDF without its text";
      continue;
    }
    if (r.status == 1) {
      refused++;
      EXPECT_EQ(r.errors.rfind("wavspec-plot: ", 0), 0u) << r.errors;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    }
    EXPECT_EQ(ListFolder(dir.Path("")), std::vector<std::string>{"in.wav"}) << "no picture, no temporary file";
  }
  EXPECT_GT(refused, 0);
}
#endif

}  // namespace
