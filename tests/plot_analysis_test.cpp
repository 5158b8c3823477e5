// wavspec-plot's analysis is wavspec's: at hop = N on a mono 8- or 16-bit
// PCM WAV, every magnitude behind the picture is wavspec's record value
// times the exact power of two that takes the file's units to full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/plot_grid.h"
#include "input/sources.h"
#include "kernel_paths.h"
#include "large_fft.h"
#include "options/options.h"
#include "plan/plan.h"
#include "stages.h"
#include "test_support.h"
#include "window.h"

namespace {

const std::string kProgram = WAVSPEC_EXE;

struct EqualityCase {
  const char* name;
  int bits;
  int points;
};

class AnalysisTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(AnalysisTest, MagnitudesAreWavspecsBitForBit) {
  const EqualityCase& c = GetParam();
  const TempDir dir;
  std::vector<int> samples(c.points * 7 + c.points / 3);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < samples.size(); i++) {
    seed = seed * 1664525u + 1013904223u;
    samples[i] = c.bits == 8 ? static_cast<int>(seed >> 24) : static_cast<int>(seed >> 16) - 32768;
  }
  samples[0] = c.bits == 8 ? 0 : -32768;  // the extremes and silence too
  samples[1] = c.bits == 8 ? 255 : 32767;
  for (int i = 2; i < c.points; i++) samples[i] = c.bits == 8 ? 128 : 0;
  const std::string wav = dir.Write("in.wav", MonoWav(c.bits, samples));
  const RunResult run = RunProgram(kProgram, {wav, dir.Path("out.spectrum"), std::to_string(c.points)});
  ASSERT_EQ(run.status, 0) << run.output;
  const Bytes records = ReadFile(dir.Path("out.spectrum"));
  const int bins = c.points / 2;
  ASSERT_EQ(records.size(), 7u * bins * 8);

  Options options;
  options.input = wav;
  options.image = dir.Path("out.png");
  options.points = c.points;
  options.hop = c.points;
  const std::unique_ptr<SpectrumSource> source = Must(OpenAudio(options));
  const Plan plan = Must(MakePlan(options, source->Facts()));
  // The seven full blocks, and an eighth that reaches past the end when
  // there are samples after them.
  ASSERT_EQ(plan.analysis.firstBlock, 0);
  ASSERT_EQ(plan.analysis.blocks, c.points / 3 > 0 ? 8 : 7);
  // The source's magnitudes are in its own units (integer PCM is read as
  // 16-bit integers): times this they are wavspec's, in the file's units.
  const double scale = (c.bits == 8 ? 128.0 : 32768.0) / plan.analysis.unit;
  LargeTransform transform;
  ASSERT_TRUE(transform.Prepare(c.points));
  // As magnitudes, and as the squares the maximum merge takes, whose roots
  // must be the same magnitudes.
  for (const bool squares : {false, true}) {
    long seen = 0, squared = 0;
    const StreamEnd end = source->Stream(plan.analysis, transform, Blocks(0, plan.analysis.blocks, squares),
                                         [&](int panel, long block, const double* values, bool isSquared) {
                                           ASSERT_EQ(panel, 0);
                                           ASSERT_TRUE(squares || !isSquared);
                                           squared += isSquared;
                                           const long k = plan.analysis.firstBlock + block;
                                           if (k < 0 || k >= 7) return;  // not wholly inside the file
                                           for (int i = 0; i < bins; i++) {
                                             double expected;
                                             std::memcpy(&expected, records.data() + (k * bins + i) * 8, 8);
                                             const double ours = (isSquared ? std::sqrt(values[i]) : values[i]) * scale;
                                             ASSERT_EQ(std::memcmp(&ours, &expected, 8), 0)
                                                 << "block " << k << " bin " << i << ": " << ours << " vs " << expected;
                                           }
                                           seen++;
                                         });
    EXPECT_EQ(end.failure.message, "");
    EXPECT_EQ(end.endedAt, -1);
    EXPECT_EQ(seen, 7);
    // Every four blocks but the last few come in lanes, so squared.
    EXPECT_EQ(squared, squares ? plan.analysis.blocks / 4 * 4 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, AnalysisTest,
                         ::testing::Values(EqualityCase{"pcm16 N64", 16, 64}, EqualityCase{"pcm16 N1024", 16, 1024},
                                           EqualityCase{"pcm16 N4096", 16, 4096}, EqualityCase{"pcm8 N64", 8, 64},
                                           EqualityCase{"pcm8 N2", 8, 2}, EqualityCase{"pcm16 N16", 16, 16}),
                         ByCaseName());

// The source's blocks (four at a time in the lanes of the vectors, one by
// one at the end of a range, from samples read as integers through its
// sliding window) are bit for bit the blocks made one at a time from the
// file's samples by the plain transform, at every N, at hops that do and do
// not divide N, in mono and stereo, at the file's start (into the zeros
// before it), in its middle and at its end, on every path the CPU runs.
struct LaneCase {
  const char* name;
  int points;
  int hop;  // 0: N/4, -1: N
};

class LanesTest : public ::testing::TestWithParam<LaneCase> {};

TEST_P(LanesTest, LanesAreOneBlockAtATime) {
  const LaneCase& c = GetParam();
  const int n = c.points, hop = c.hop == 0 ? n / 4 : c.hop < 0 ? n : c.hop;
  std::vector<std::pair<const Kernels*, int>> runs;  // each path, in mono and stereo
  for (const Kernels* table : RunnableKernels())
    for (int channels : {1, 2}) runs.emplace_back(table, channels);
  for (const auto& run : runs) {
    const Kernels* table = run.first;
    const int channels = run.second;
    const TempDir dir;
    const long frames = 2L * n + 4099;
    std::uint32_t seed = 77;
    std::vector<int> samples(static_cast<std::size_t>(frames * channels));
    for (int& v : samples) v = static_cast<int>((seed = seed * 1664525u + 1013904223u) >> 16) - 32768;
    Bytes data;
    for (int v : samples) PutLE16(data, static_cast<unsigned>(v) & 0xFFFF);
    const std::string wav = dir.Write("in.wav", Wav::Header(channels, 16).Data(data).bytes);

    Options options;
    options.input = wav;
    options.image = dir.Path("out.png");
    options.points = n;
    options.hop = hop;
    const std::unique_ptr<SpectrumSource> source = Must(OpenAudio(options));
    const Plan plan = Must(MakePlan(options, source->Facts()));
    LargeTransform transform;
    ASSERT_TRUE(transform.Prepare(n, table->path));
    std::vector<double> window(static_cast<std::size_t>(n)), block(static_cast<std::size_t>(n)),
        expected(static_cast<std::size_t>(n / 2));
    FillAnalysisWindow(WindowChoice{}, window.data(), n);

    // Block b's magnitudes from the file's samples, one block at a time.
    auto expect = [&](int panel, long b) {
      const long start = (plan.analysis.firstBlock + b) * hop;
      for (long i = 0; i < n; i++) {
        const long at = start + i;
        const double x = at < 0 || at >= frames ? 0.0 : samples[static_cast<std::size_t>(at * channels + panel)];
        block[static_cast<std::size_t>(i)] = x * window[static_cast<std::size_t>(i)];
      }
      transform.Magnitudes(block.data(), expected.data());
    };
    // Nine blocks from the first, from the middle and up to the last.
    for (const long first : {0L, plan.analysis.blocks / 2, std::max(0L, plan.analysis.blocks - 9)}) {
      const long end = std::min(plan.analysis.blocks, first + 9);
      // As magnitudes, then as squares whose roots must be the same, then
      // with the squares of whole groups kept in lanes, each group's lanes
      // fresh (zeros), so that they hold its blocks' squares.
      for (const int mode : {0, 1, 2}) {
        const bool squares = mode > 0;
        struct Kept {
          int panel;
          long block;
          int width;
          std::vector<double> lanes;
        };
        std::vector<std::unique_ptr<Kept>> kept;
        LanesSink keep = nullptr;
        if (mode == 2)
          keep = [&](int panel, long b, int width) {
            kept.push_back(std::make_unique<Kept>(
                Kept{panel, b, width, std::vector<double>(static_cast<std::size_t>(width * (n / 2) + 8), 0.0)}));
            // Aligned to 64 bytes inside the vector.
            double* lanes = kept.back()->lanes.data();
            while (reinterpret_cast<std::uintptr_t>(lanes) % 64 != 0) lanes++;
            return lanes;
          };
        long seen = 0;
        const StreamEnd result = source->Stream(
            plan.analysis, transform, Blocks(first, end, squares, mode == 2 && n <= 4096),
            [&](int panel, long b, const double* m, bool squared) {
              expect(panel, b);
              std::vector<double> ours(m, m + n / 2);
              if (squared)
                for (double& v : ours) v = std::sqrt(v);
              ASSERT_EQ(std::memcmp(ours.data(), expected.data(), static_cast<std::size_t>(n / 2) * sizeof(double)), 0)
                  << PathName(table->path) << ", " << channels << " channels, block " << b << ", panel " << panel
                  << (squared ? ", squared" : "");
              seen++;
            },
            keep);
        EXPECT_EQ(result.failure.message, "");
        for (const auto& group : kept) {
          const double* lanes = group->lanes.data();
          while (reinterpret_cast<std::uintptr_t>(lanes) % 64 != 0) lanes++;
          for (int j = 0; j < group->width; j++) {
            expect(group->panel, group->block + j);
            for (int k = 0; k < n / 2; k++)
              ASSERT_EQ(std::sqrt(lanes[group->width * k + j]), expected[static_cast<std::size_t>(k)])
                  << PathName(table->path) << ", " << channels << " channels, block " << group->block + j
                  << " in lanes, bin " << k;
          }
          seen += group->width;
        }
        EXPECT_EQ(seen, (end - first) * channels);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LanesTest,
                         ::testing::Values(LaneCase{"N16 hop1", 16, 1}, LaneCase{"N16 hop3", 16, 3},
                                           LaneCase{"N16 quarter", 16, 0}, LaneCase{"N16 whole", 16, -1},
                                           LaneCase{"N1024 hop1", 1024, 1}, LaneCase{"N1024 hop3", 1024, 3},
                                           LaneCase{"N1024 quarter", 1024, 0}, LaneCase{"N1024 whole", 1024, -1},
                                           LaneCase{"N4096 hop3", 4096, 3}, LaneCase{"N4096 quarter", 4096, 0},
                                           LaneCase{"N8192 hop1", 8192, 1}, LaneCase{"N8192 whole", 8192, -1},
                                           LaneCase{"N65536 hop3", 65536, 3}, LaneCase{"N65536 quarter", 65536, 0},
                                           LaneCase{"N65536 whole", 65536, -1}),
                         ByCaseName());

// The grid takes the maximum merge's squares (or any mix of squares and
// magnitudes, as a range's last blocks come one at a time), and squares
// kept in lanes eight blocks at a time between them, into the same cells
// as the magnitudes, bit for bit, shrinking or enlarging; the mean merge,
// which needs magnitudes, takes their roots first (and keeps no lanes).
TEST(PlotGridSquares, DrawTheCellsOfTheMagnitudes) {
  struct Case {
    const char* name;
    int width;
    Merge merge;
  };
  for (const Case& c : {Case{"many blocks a column", 7, Merge::kMax}, Case{"a column a block", 200, Merge::kMax},
                        Case{"mean", 7, Merge::kMean}}) {
    Options options;
    options.points = 64;
    options.hop = 16;
    options.width = c.width;
    options.height = 20;
    options.merge = c.merge;
    SourceFacts facts;
    facts.rate = 8000;
    facts.frames = 1000;
    facts.fullScale = true;
    const Plan plan = Must(MakePlan(options, facts));
    const auto magnitudesGrid = Must(PlotGrid::Make(plan.mapping)), squaresGrid = Must(PlotGrid::Make(plan.mapping)),
               lanesGrid = Must(PlotGrid::Make(plan.mapping));
    PlotGrid &magnitudes = *magnitudesGrid, &squares = *squaresGrid, &lanes = *lanesGrid;
    std::uint64_t seed = 99;
    const std::size_t bins = static_cast<std::size_t>(plan.mapping.bins);
    std::vector<std::vector<double>> squared(static_cast<std::size_t>(plan.analysis.blocks), std::vector<double>(bins)),
        roots = squared;
    for (long b = 0; b < plan.analysis.blocks; b++) {
      for (std::size_t k = 0; k < bins; k++) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        squared[b][k] = std::ldexp(static_cast<double>(seed >> 11), -40);
        roots[b][k] = std::sqrt(squared[b][k]);
      }
      magnitudes.Add(0, b, roots[b].data());
      // Squares in runs, magnitudes between them.
      if (b % 7 < 5) squares.Add(0, b, squared[b].data(), true);
      else squares.Add(0, b, roots[b].data(), false);
    }
    // Eight blocks at a time into lanes where the grid takes them, one at a
    // time (squares and magnitudes in turn) for a stretch in every three.
    long lanesTaken = 0;
    for (long b = 0; b < plan.analysis.blocks;) {
      double* kept = (b / 8) % 3 != 2 && b + 8 <= plan.analysis.blocks ? lanes.LargestSquaresFor(0, b, 8) : nullptr;
      if (kept == nullptr) {
        lanes.Add(0, b, b % 2 == 0 ? squared[b].data() : roots[b].data(), b % 2 == 0);
        b++;
        continue;
      }
      for (long j = 0; j < 8; j++)
        for (std::size_t k = 0; k < bins; k++) kept[8 * k + j] = std::max(kept[8 * k + j], squared[b + j][k]);
      lanesTaken++;
      b += 8;
    }
    magnitudes.Flush();
    squares.Flush();
    lanes.Flush();
    if (c.merge == Merge::kMax && c.width == 7) {
      EXPECT_GT(lanesTaken, 0) << c.name;
    }
    if (c.merge == Merge::kMean) {
      EXPECT_EQ(lanesTaken, 0) << c.name;
    }
    for (int x = 0; x < plan.mapping.width; x++)
      for (int y = 0; y < plan.mapping.height; y++) {
        const float a = magnitudes.At(0, x, y), b = squares.At(0, x, y), l = lanes.At(0, x, y);
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.name << ": column " << x << ", row " << y;
        ASSERT_EQ(std::memcmp(&a, &l, sizeof a), 0) << c.name << ", lanes: column " << x << ", row " << y;
        ASSERT_GT(a, 0.0f) << c.name;
      }
  }
}

}  // namespace
