// LargeTransform, the object form of the engine for N up to 65536: its
// tables, the module-level engine's bits for N <= 4096, its paths against
// each other, a direct DFT, and how it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aligned_alloc.h"
#include "fft.h"
#include "kernel_paths.h"
#include "large_fft.h"
#include "test_support.h"
#include "trig.h"

namespace {

// Block b of a test's four: b = 1 sprinkled with values of every kind
// (huge, tiny, subnormal, signed zeros), b = 2 scaled down into the
// subnormal range, b = 3 scaled up near overflow of the squares.
std::vector<double> TestBlock(int n, int b, std::uint64_t seed) {
  const double specials[] = {0.0, -0.0, 1e-310, -4.9e-324, 1e300, -1e-300, 32767.0, -32768.0};
  std::vector<double> block = RandomBlock(n, seed * 4 + static_cast<std::uint64_t>(b));
  if (b == 1)
    for (int i = 0; i < n; i += 3) block[i] = specials[i % 8];
  if (b == 2)
    for (double& v : block) v = std::ldexp(v, -1030);
  if (b == 3)
    for (double& v : block) v = std::ldexp(v, 500);
  return block;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The first `width` of the blocks placed in lanes, 64-byte aligned, as
// Magnitudes4 (width 4) and the wide forms take them.
class Lanes {
 public:
  explicit Lanes(const std::vector<std::vector<double>>& blocks, int width = 4)
      : n_(static_cast<int>(blocks[0].size())),
        memory_(
            static_cast<double*>(AllocateAligned(static_cast<std::size_t>(width) * blocks[0].size() * sizeof(double))),
            std::free) {
    for (int i = 0; i < n_; i++)
      for (int b = 0; b < width; b++) memory_.get()[width * i + b] = blocks[b][i];
  }
  double* data() { return memory_.get(); }

 private:
  int n_;
  std::unique_ptr<double, void (*)(void*)> memory_;
};

// A runner of blocks in lanes from a path's table: magnitudes, or their
// squares before the root, of `width` blocks at once.
struct LanePath {
  std::string name;
  LanesKernel* run;
  bool squared;
  int width;
};

// The magnitudes a runner gives for its first blocks (for squares, their
// roots).
std::vector<std::vector<double>> RunLanes(const LanePath& path, const LargeTables& tables,
                                          const std::vector<std::vector<double>>& blocks) {
  const int n = static_cast<int>(blocks[0].size());
  Lanes lanes(blocks, path.width);
  std::vector<std::vector<double>> got(static_cast<std::size_t>(path.width), std::vector<double>(n / 2, -1.0));
  std::vector<double*> out;
  for (auto& block : got) out.push_back(block.data());
  path.run(tables, lanes.data(), out.data());
  if (path.squared)
    for (auto& block : got)
      for (double& v : block) v = std::sqrt(v);
  return got;
}

std::vector<double> RunSingle(const LargeTransform& transform, std::vector<double> block) {
  std::vector<double> out(block.size() / 2, -1.0);
  transform.Magnitudes(block.data(), out.data());
  return out;
}

// The runners of blocks in lanes of the tables this build and CPU run, by
// name: each table's four-block kernels, and its wide ones where they are
// others.
std::vector<LanePath> LaneBlockPaths() {
  std::vector<LanePath> paths;
  for (const Kernels* k : RunnableKernels()) {
    const std::string name = PathName(k->path);
    paths.push_back({name, k->lanes.magnitudes4, false, 4});
    paths.push_back({name + " squared", k->lanes.squaredMagnitudes4, true, 4});
    if (k->lanes.wideMagnitudes != k->lanes.magnitudes4)
      paths.push_back({name + " wide", k->lanes.wideMagnitudes, false, k->width});
    if (k->lanes.wideSquaredMagnitudes != k->lanes.squaredMagnitudes4)
      paths.push_back({name + " wide squared", k->lanes.wideSquaredMagnitudes, true, k->width});
  }
  return paths;
}

// Eight blocks for the runners: TestBlock's four kinds, twice over with
// other values.
std::vector<std::vector<double>> TestBlocks(int n, std::uint64_t seed) {
  std::vector<std::vector<double>> blocks;
  for (int b = 0; b < 8; b++) blocks.push_back(TestBlock(n, b % 4, seed + static_cast<std::uint64_t>(b / 4) * 104729));
  return blocks;
}

TEST(LargeTransformTables, TwiddlesAreTheRoundedSinesAndCosinesOfEveryN) {
  for (int n = 2; n <= LargeTransform::kMaxPoints; n *= 2) {
    LargeTransform transform;
    ASSERT_TRUE(transform.Prepare(n));
    const LargeTables& t = transform.tables();
    ASSERT_EQ(t.halfPoints, n / 2);
    std::vector<bool> seen(n, false);
    for (int i = 0; i < n / 2; i++) {
      const int r = t.bitReversed[i];
      ASSERT_TRUE(r >= 0 && r < n && r % 2 == 0 && !seen[r]) << "N=" << n << " i=" << i;
      seen[r] = true;
      ASSERT_EQ(t.bitReversed[r / 2], 2 * i) << "bit reversal is its own inverse, N=" << n << " i=" << i;
      const double angle = (i * 6.283185307179586) / n, sine = -RoundedSin(angle), cosine = -RoundedCos(angle);
      ASSERT_EQ(std::memcmp(&t.sines[r], &sine, sizeof sine), 0) << "N=" << n << " i=" << i;
      ASSERT_EQ(std::memcmp(&t.sines[r + 1], &cosine, sizeof cosine), 0) << "N=" << n << " i=" << i;
    }
  }
}

// Up to 4096 the object is the module-level engine, bit for bit, one block
// at a time and four in lanes on every path.
TEST(LargeTransformResults, EqualTheEngineUpTo4096) {
  for (int n = 2; n <= 4096; n *= 2) {
    PrepareFFT(static_cast<std::int16_t>(n));
    LargeTransform transform;
    ASSERT_TRUE(transform.Prepare(n));
    for (std::uint64_t seed = 1; seed <= 3; seed++) {
      const std::vector<std::vector<double>> blocks = TestBlocks(n, seed * 7919 + static_cast<std::uint64_t>(n));
      std::vector<std::vector<double>> expected;
      for (int b = 0; b < 8; b++) {
        std::vector<double> scratch = blocks[b], out(n / 2);
        RealTransformMagnitudes(scratch.data(), out.data());
        expected.push_back(out);
        ASSERT_TRUE(SameBits(RunSingle(transform, blocks[b]), out)) << "one block, N=" << n << " block " << b;
      }
      for (const LanePath& path : LaneBlockPaths()) {
        const auto got = RunLanes(path, transform.tables(), blocks);
        for (int b = 0; b < path.width; b++)
          ASSERT_TRUE(SameBits(got[b], expected[b])) << path.name << ", N=" << n << " block " << b;
      }
    }
    ReleaseFFT();
  }
}

// Past 4096 the paths must still agree bit for bit: one block at a time,
// four in lanes on the plain path and on the AVX2 one, eight on the
// AVX-512 one.
TEST(LargeTransformResults, PathsAgreeBitForBitPast4096) {
  for (int n = 8192; n <= LargeTransform::kMaxPoints; n *= 2) {
    LargeTransform transform;
    ASSERT_TRUE(transform.Prepare(n));
    const std::vector<std::vector<double>> blocks = TestBlocks(n, static_cast<std::uint64_t>(n));
    std::vector<std::vector<double>> expected;
    for (int b = 0; b < 8; b++) expected.push_back(RunSingle(transform, blocks[b]));
    for (const LanePath& path : LaneBlockPaths()) {
      const auto got = RunLanes(path, transform.tables(), blocks);
      for (int b = 0; b < path.width; b++)
        ASSERT_TRUE(SameBits(got[b], expected[b])) << path.name << ", N=" << n << " block " << b;
    }
    // The dispatched call too, whichever path it took.
    Lanes lanes(blocks);
    std::vector<std::vector<double>> got(4, std::vector<double>(n / 2));
    double* const out[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
    transform.Magnitudes4(lanes.data(), out);
    for (int b = 0; b < 4; b++) ASSERT_TRUE(SameBits(got[b], expected[b])) << "dispatched, N=" << n << " block " << b;
    Lanes again(blocks);
    transform.SquaredMagnitudes4(again.data(), out);
    for (auto& block : got)
      for (double& v : block) v = std::sqrt(v);
    for (int b = 0; b < 4; b++)
      ASSERT_TRUE(SameBits(got[b], expected[b])) << "dispatched squares, N=" << n << " block " << b;
    // And the wide forms, of whatever width the path has.
    const int width = transform.Width();
    for (const bool squared : {false, true}) {
      Lanes wide(blocks, width);
      std::vector<std::vector<double>> values(static_cast<std::size_t>(width), std::vector<double>(n / 2));
      std::vector<double*> to;
      for (auto& block : values) to.push_back(block.data());
      if (squared) transform.WideSquaredMagnitudes(wide.data(), to.data());
      else transform.WideMagnitudes(wide.data(), to.data());
      for (int b = 0; b < width; b++) {
        if (squared)
          for (double& v : values[b]) v = std::sqrt(v);
        ASSERT_TRUE(SameBits(values[b], expected[b]))
            << "wide, width " << width << (squared ? " squares" : "") << ", N=" << n << " block " << b;
      }
    }
  }
}

// The squares kept in the lanes' layout: two groups of blocks into one
// set of lanes hold, per bin and lane, the larger of the two blocks'
// squares as the wide form gives them, on every N and path.
TEST(LargeTransformResults, LargestSquaresInLanesAreTheRecordsLargest) {
  for (const Kernels* table : RunnableKernels()) {
    for (int n = 2; n <= LargeTransform::kMaxPoints; n *= 2) {
      LargeTransform transform;
      ASSERT_TRUE(transform.Prepare(n, table->path));
      ASSERT_EQ(transform.path(), table->path);
      const int width = transform.Width();
      const std::size_t bins = static_cast<std::size_t>(n / 2);
      std::vector<double> want(static_cast<std::size_t>(width) * bins, 0.0);
      const std::unique_ptr<double, void (*)(void*)> largest(
          static_cast<double*>(AllocateAligned(want.size() * sizeof(double))), std::free);
      std::fill_n(largest.get(), want.size(), 0.0);
      for (std::uint64_t group = 0; group < 2; group++) {
        std::vector<std::vector<double>> blocks;
        for (int b = 0; b < 8; b++) {
          blocks.push_back(RandomBlock(n, 31 * group + static_cast<std::uint64_t>(b) + static_cast<std::uint64_t>(n)));
          if (b == 1 && group == 0)
            for (double& v : blocks.back()) v = 0.0;  // a silent block: squares of +0
        }
        Lanes squares(blocks, width), kept(blocks, width);
        std::vector<std::vector<double>> records(static_cast<std::size_t>(width), std::vector<double>(bins));
        std::vector<double*> out;
        for (auto& record : records) out.push_back(record.data());
        transform.WideSquaredMagnitudes(squares.data(), out.data());
        for (std::size_t k = 0; k < bins; k++)
          for (int b = 0; b < width; b++) {
            double& w = want[static_cast<std::size_t>(width) * k + static_cast<std::size_t>(b)];
            w = std::max(w, records[static_cast<std::size_t>(b)][k]);
          }
        transform.WideLargestSquares(kept.data(), largest.get());
      }
      ASSERT_EQ(std::memcmp(largest.get(), want.data(), want.size() * sizeof(double)), 0)
          << PathName(table->path) << ", N=" << n;
    }
  }
}

// Hashes of the magnitudes, taken once from a verified build: a build
// whose flags or compiler change an operation's rounding anywhere (a fused
// multiply-add, a reordered sum, another sine) changes them.
TEST(LargeTransformResults, EveryPathAndBuildGivesThePinnedBits) {
  const std::pair<int, std::uint64_t> pinned[] = {{8192, 0x98d1f99242095207ull}, {65536, 0x62f6a4973a208e57ull}};
  for (const auto& [n, hash] : pinned) {
    LargeTransform transform;
    ASSERT_TRUE(transform.Prepare(n));
    const std::vector<double> single = RunSingle(transform, RandomBlock(n, 42));
    EXPECT_EQ(Fnv1a(single), hash) << "N=" << n << " got 0x" << std::hex << Fnv1a(single);
    std::vector<std::vector<double>> blocks(8, RandomBlock(n, 42));
    for (const LanePath& path : LaneBlockPaths())
      EXPECT_EQ(Fnv1a(RunLanes(path, transform.tables(), blocks)[path.width - 1]), hash) << path.name << ", N=" << n;
  }
}

// |X[k]| of the 2/N-scaled DFT, in long double, for the chosen bins.
std::vector<long double> DirectMagnitudes(const std::vector<double>& x, const std::vector<int>& bins) {
  const int n = static_cast<int>(x.size());
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<long double> cosines(n), sines(n);
  for (int m = 0; m < n; m++) {
    cosines[m] = std::cos(2 * pi * m / n);
    sines[m] = std::sin(2 * pi * m / n);
  }
  std::vector<long double> result;
  for (int k : bins) {
    long double re = 0, im = 0;
    for (int j = 0, m = 0; j < n; j++, m = (m + k) % n) {
      re += x[j] * cosines[m];
      im -= x[j] * sines[m];
    }
    result.push_back(std::sqrt(re * re + im * im) * 2 / n);
  }
  return result;
}

// Every bin of N = 8192 and a spread of bins of the larger sizes, within
// 1e-16 of the exact value for inputs in [-1, 1): the bins themselves are
// about 2/sqrt(3N), 0.013 to 0.0045, and the worst error seen is 1.6e-17
// (at N = 8192; a wrong twiddle anywhere costs orders of magnitude more).
TEST(LargeTransformResults, AgreeWithADirectDft) {
  const double bound = 1e-16;
  for (int n : {8192, 16384, 65536}) {
    LargeTransform transform;
    ASSERT_TRUE(transform.Prepare(n));
    const std::vector<double> input = RandomBlock(n, 99 + static_cast<std::uint64_t>(n));
    std::vector<int> bins;
    if (n == 8192)
      for (int k = 0; k < n / 2; k++) bins.push_back(k);
    else
      for (int k : {0, 1, 2, 3, 777, n / 8 + 1, n / 4, n / 3, n / 2 - 2, n / 2 - 1}) bins.push_back(k);
    const std::vector<long double> exact = DirectMagnitudes(input, bins);
    const std::vector<double> got = RunSingle(transform, input);
    for (std::size_t i = 0; i < bins.size(); i++)
      ASSERT_NEAR(got[bins[i]], static_cast<double>(exact[i]), bound) << "N=" << n << " bin " << bins[i];
  }
}

// A cosine at bin k: magnitude 1 there, nothing anywhere else; a sine of
// amplitude 0.5 at another bin adds 0.5 there.
TEST(LargeTransformResults, PureTonesLandInTheirBin) {
  const double pi = 3.141592653589793;
  for (int n : {16384, 65536}) {
    LargeTransform transform;
    ASSERT_TRUE(transform.Prepare(n));
    for (int k : {1, 1000, n / 4 + 3, n / 2 - 1}) {
      const int other = k == 1 ? 2 : k - 1;
      std::vector<double> block(n);
      // The phases reduced to a whole period first, so that the tones are
      // as exact as a double allows.
      for (int i = 0; i < n; i++)
        block[i] = std::cos(2 * pi * static_cast<double>(static_cast<long>(k) * i % n) / n) +
                   0.5 * std::sin(2 * pi * static_cast<double>(static_cast<long>(other) * i % n) / n);
      const std::vector<double> out = RunSingle(transform, block);
      for (int bin = 0; bin < n / 2; bin++) {
        const double want = bin == k ? 1.0 : bin == other ? 0.5 : 0.0;
        ASSERT_NEAR(out[bin], want, 1e-12) << "N=" << n << " tone at " << k << ", bin " << bin;
      }
    }
  }
}

// After Prepare the object is only read: four threads sharing one give
// each block the bits it gets alone.
TEST(LargeTransformUse, SeveralThreadsShareOneObject) {
  const int n = 16384;
  LargeTransform transform;
  ASSERT_TRUE(transform.Prepare(n));
  std::vector<std::vector<std::vector<double>>> blocks(4), expected(4), got(4);
  for (int w = 0; w < 4; w++) {
    for (int b = 0; b < 4; b++) {
      blocks[w].push_back(TestBlock(n, b, 500 + static_cast<std::uint64_t>(w)));
      expected[w].push_back(RunSingle(transform, blocks[w][b]));
    }
  }
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; w++) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 3; round++) {
        Lanes lanes(blocks[w]);
        got[w].assign(4, std::vector<double>(n / 2));
        double* const out[4] = {got[w][0].data(), got[w][1].data(), got[w][2].data(), got[w][3].data()};
        transform.Magnitudes4(lanes.data(), out);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < 4; w++)
    for (int b = 0; b < 4; b++) EXPECT_TRUE(SameBits(got[w][b], expected[w][b])) << "thread " << w << " block " << b;
}

TEST(LargeTransformUse, RefusesSizesOutsideItsRangeAndHoldsNothing) {
  for (int n : {0, 1, 3, 6, 4095, 12288, 65535, 65537, 131072, -2, -65536}) {
    LargeTransform transform;
    ASSERT_TRUE(transform.Prepare(64));
    EXPECT_FALSE(transform.Prepare(n)) << n;
    EXPECT_EQ(transform.points(), 0) << n;
    EXPECT_EQ(transform.tables().sines, nullptr) << n;
  }
}

TEST(LargeTransformUse, MovedObjectsKeepTheirTables) {
  LargeTransform a;
  ASSERT_TRUE(a.Prepare(8192));
  const std::vector<double> block = RandomBlock(8192, 5);
  const std::vector<double> expected = RunSingle(a, block);
  LargeTransform b(std::move(a));
  EXPECT_EQ(a.points(), 0);
  EXPECT_EQ(b.points(), 8192);
  LargeTransform c;
  ASSERT_TRUE(c.Prepare(16));
  c = std::move(b);
  EXPECT_EQ(c.points(), 8192);
  EXPECT_TRUE(SameBits(RunSingle(c, block), expected));
}

// Allocation failure is the caller's to report: Prepare returns false and
// prints nothing. Run in a child process of this test program, whose
// allocations of one size a preloaded allocator refuses (see
// support/fail_malloc.cpp).
TEST(LargeTransformUse, ReportsAllocationFailureToTheCaller) {
  if (const char* size = std::getenv("LARGE_FFT_REFUSED_SIZE")) {
    // In the child: N = 32768 asks for 262144 bytes of twiddles and
    // 65536 of bit-reversed indices.
    LargeTransform transform;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool prepared = transform.Prepare(32768);
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_FALSE(prepared) << "refusing " << size << " bytes";
    EXPECT_EQ(transform.points(), 0);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(transform.Prepare(16)) << "the next preparation succeeds";
    return;
  }
#ifndef WAVSPEC_FAIL_MALLOC
  GTEST_SKIP() << "needs the preloaded allocator (not built with the sanitizers or off Linux)";
#else
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  for (const char* size : {"262144", "65536"}) {
    const RunResult run =
        RunProgram(self, {"--gtest_filter=LargeTransformUse.ReportsAllocationFailure*"}, "", "", 30, [size] {
          setenv("LD_PRELOAD", WAVSPEC_FAIL_MALLOC, 1);
          setenv("FAIL_MALLOC_SIZE", size, 1);
          setenv("LARGE_FFT_REFUSED_SIZE", size, 1);
        });
    EXPECT_EQ(run.status, 0) << "refusing " << size << " bytes:\n" << run.output << run.errors;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }
#endif
}

}  // namespace
