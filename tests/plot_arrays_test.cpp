// The array writer called as a library (as the Python module calls it):
// into memory, the same bytes as the program's file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "arrays/array_writer.h"
#include "input/sources.h"
#include "options/options.h"
#include "pictures.h"
#include "plan/plan.h"
#include "test_support.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;

struct MemoryCase {
  const char* name;
  std::vector<std::string> options;
  const char* image;
};

class ArraysInMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(ArraysInMemory, SameBytesAsTheProgramsFile) {
  const MemoryCase& c = GetParam();
  const TempDir dir;
  const std::string wav = dir.Write("tones.wav", Wav16(16000, 2, 2.0, [](int channel, long i) {
    return 0.3 * std::sin(0.05 * static_cast<double>(i) * (channel + 1)) + 1e-4 * static_cast<double>(i % 7);
  }));
  std::vector<std::string> args = c.options;
  args.push_back(wav);
  args.push_back(dir.Path(c.image));
  const RunResult r = RunProgram(kTool, args);
  ASSERT_EQ(r.status, 0) << r.errors;
  const Bytes file = ReadFile(dir.Path(c.image));

  std::vector<std::string> argv = {"wavspec-plot"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(&a[0]);
  Result<CommandLine> line = ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
  ASSERT_FALSE(line.failed()) << line.failure().message;
  const Options& options = line.value().options;
  Result<std::unique_ptr<SpectrumSource>> source = OpenAudio(options);
  ASSERT_FALSE(source.failed()) << source.failure().message;
  const SourceFacts facts = source.value()->Facts();
  Result<Plan> plan = MakePlan(options, facts);
  ASSERT_FALSE(plan.failed()) << plan.failure().message;
  Result<LargeTransform> transform = PrepareTransform(plan.value().analysis);
  ASSERT_FALSE(transform.failed());

  std::mutex lock;
  Bytes memory;
  ArrayTarget target;
  target.write = [&](std::uint64_t at, const unsigned char* bytes, std::size_t count) {
    const std::lock_guard<std::mutex> held(lock);
    if (memory.size() < at + count) memory.resize(at + count);
    std::memcpy(memory.data() + at, bytes, count);
    return Failure::None();
  };
  target.resize = [&](std::uint64_t size) {
    memory.resize(size);
    return Failure::None();
  };
  const Plan& planned = plan.value();
  Result<AnalysisReport> report = WriteArrays(
      *source.value(), planned, [&](long frames) { return Complete(planned, options, facts, frames); }, options, facts,
      transform.value(), target);
  ASSERT_FALSE(report.failed()) << report.failure().message;
  EXPECT_TRUE(memory == file) << memory.size() << " bytes in memory, " << file.size() << " in the file";
}

INSTANTIATE_TEST_SUITE_P(Formats, ArraysInMemory,
                         ::testing::Values(MemoryCase{"Npz", {"--hop", "64"}, "out.npz"},
                                           MemoryCase{"NpyLevels", {"--levels", "--top", "auto"}, "out.npy"},
                                           MemoryCase{"MelNpz", {"--mels", "40", "--points", "512"}, "out.npz"},
                                           MemoryCase{"Csv", {"--channel", "2", "--points", "32"}, "out.csv"}),
                         ByCaseName());

// A write refused part way (here a file-size limit with its signal
// ignored, as a full disk would) ends the run with one line, whatever
// rows were still to come, and leaves nothing behind.
TEST(ArraysRefused, AWriteRefusedPartWayIsOneLineAndNothingLeft) {
  for (const char* image : {"out.npz", "out.npy"}) {
    const TempDir dir;
    const std::string wav = dir.Write("noise.wav", Wav16(16000, 1, 2.0, [](int, long i) {
      return 0.3 * std::sin(0.01 * static_cast<double>(i * i % 9973));
    }));
    const RunResult r = RunProgram(kTool, {"--hop", "1", "noise.wav", image}, "", dir.Path(""), 60, [] {
      const struct rlimit size = {1 << 20, 1 << 20};
      setrlimit(RLIMIT_FSIZE, &size);
      signal(SIGXFSZ, SIG_IGN);
    });
    EXPECT_EQ(r.signal, 0) << image;
    EXPECT_EQ(r.status, 1) << image;
    EXPECT_EQ(r.errors, std::string("wavspec-plot: cannot write ") + image + ": File too large\n");
    EXPECT_EQ(ListFolder(dir.Path("")), std::vector<std::string>{"noise.wav"}) << image;
  }
}

// Mel bands narrower than a bin's spacing get no weight: the run says how
// many in one warning and still writes them (70 of 128 at 250 Hz a bin,
// counted with numpy from the Slaney formulas); bands that all reach a bin
// say nothing.
TEST(ArraysWarned, MelBandsThatHoldNoBinAreCounted) {
  const TempDir dir;
  dir.Write("tone.wav", Wav16(16000, 1, 0.5, [](int, long i) { return 0.5 * std::sin(0.1 * static_cast<double>(i)); }));
  struct Case {
    std::vector<std::string> options;
    std::string warning;
  };
  const Case cases[] = {
      {{"--mels", "40", "--points", "1024"}, ""},
      {{"--mels", "128", "--points", "64"},
       "wavspec-plot: 70 of the 128 mel bands hold no bin at N = 64 (narrower than a bin's 250 Hz): they are "
       "written as zeros; fewer --mels or more --points fill them\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"tone.wav", "m.npz"});
    const RunResult r = RunProgram(kTool, args, "", dir.Path(""));
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, c.warning);
    EXPECT_TRUE(FileExists(dir.Path("m.npz")));
  }
}

}  // namespace
