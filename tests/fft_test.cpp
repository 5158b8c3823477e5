// The FFT engine: its tables, agreement with a direct DFT, and pinned bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fft.h"
#include "fft_paths.h"
#include "kernel_paths.h"
#include "kernels.h"
#include "test_support.h"
#include "trig.h"
#include "window.h"

namespace {

// Scope guard for the engine's module-level tables. HalfPoints, BitReversed and SineTable serve
// one N at a time, so a test keeps one Engine alive per size, and a failed ASSERT, which returns
// early, still releases the tables.
struct Engine {
  explicit Engine(int n) { PrepareFFT(static_cast<std::int16_t>(n)); }
  ~Engine() { ReleaseFFT(); }
};

TEST(Tables, MatchTheWorkedExamples) {
  struct Case {
    int n;
    std::vector<int> bitReversed;
    std::vector<double> sineTable;
  };
  const double h = std::sqrt(0.5);
  // SineTable holds pairs: for each i, minus the sine at BitReversed[i] and minus the cosine just
  // after it. With N=8 and i=3 the angle is 3*pi/4 and BitReversed[3] is 6, so entries 6 and 7 are
  // -h and +h. The N=16 case lists no sines, so just its index order is checked.
  for (const Case& c : {Case{2, {0}, {-0.0, -1.0}}, Case{4, {0, 2}, {-0.0, -1.0, -1.0, -6.123233995736766e-17}},
                        Case{8, {0, 4, 2, 6}, {-0.0, -1.0, -1.0, -6.123233995736766e-17, -h, -h, -h, h}},
                        Case{16, {0, 8, 4, 12, 2, 10, 6, 14}, {}}}) {
    Engine engine(c.n);
    ASSERT_EQ(HalfPoints, c.n / 2);
    for (int k = 0; k < HalfPoints; k++) EXPECT_EQ(BitReversed[k], c.bitReversed[k]) << "N=" << c.n << " k=" << k;
    for (std::size_t i = 0; i < c.sineTable.size(); i++) {
      EXPECT_NEAR(SineTable[i], c.sineTable[i], 1e-15) << "N=" << c.n << " i=" << i;
      // EXPECT_NEAR takes 0.0 and -0.0 as equal, so the sign is compared separately: the first
      // entry, minus the sine of 0, has to be -0.0.
      EXPECT_EQ(std::signbit(SineTable[i]), std::signbit(c.sineTable[i])) << "N=" << c.n << " i=" << i;
    }
  }
}

TEST(Tables, BitReversedIsAPermutationOfTheEvenIndices) {
  for (int n = 2; n <= 4096; n *= 2) {
    Engine engine(n);
    std::vector<bool> seen(n, false);
    for (int k = 0; k < n / 2; k++) {
      const int r = BitReversed[k];
      // The range test comes first so that seen[r] is not read out of bounds. N/2 distinct even
      // values below N are necessarily all of the even indices.
      ASSERT_TRUE(r >= 0 && r < n && r % 2 == 0 && !seen[r]) << "N=" << n << " k=" << k;
      seen[r] = true;
    }
  }
}

// The tables and the window come from one set made for N = 4096; every N
// must still get exactly what its own formula gives.
TEST(Tables, PrecomputedSetGivesEachNItsOwnBits) {
  const double twoPi = 6.283185307179586, fourPi = 12.566370614359172;
  // Compares bytes, not values, because == would accept 0.0 for -0.0.
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (int n = 2; n <= 4096; n *= 2) {
    Engine engine(n);
    for (int i = 0; i < n / 2; i++) {
      // The multiplication comes before the division, and the window's angles below do the same.
      // Another order can round differently in the last bit and fail the exact comparison.
      const double angle = (i * twoPi) / n;
      ASSERT_TRUE(same(SineTable[BitReversed[i]], -RoundedSin(angle))) << "N=" << n << " i=" << i;
      ASSERT_TRUE(same(SineTable[BitReversed[i] + 1], -RoundedCos(angle))) << "N=" << n << " i=" << i;
    }
    std::vector<double> window(n);
    FillWindow(window.data(), n);
    for (int i = 0; i < n; i++) {
      // The three-term Blackman window with n, not n - 1, as its period. The terms are added in a
      // fixed order, since floating-point sums depend on it.
      const double t = 0.42 - 0.5 * RoundedCos((i * twoPi) / n);
      ASSERT_TRUE(same(window[i], RoundedCos((i * fourPi) / n) * 0.08 + t)) << "window, N=" << n << " i=" << i;
    }
  }
}

TEST(Tables, ReleaseResetsHalfPoints) {
  // Calls the pair directly instead of using Engine, as the state after the release is what is
  // checked.
  PrepareFFT(64);
  EXPECT_EQ(HalfPoints, 32);
  ReleaseFFT();
  EXPECT_EQ(HalfPoints, 0);
}

TEST(Transform, SmallBlocksGiveTheWorkedResults) {
  {
    Engine engine(2);
    // The scale 2/N is 1 here, so bin 0 is 3 + 5 = 8 with a zero imaginary part.
    double block[] = {3, 5};
    RealTransform(block);
    EXPECT_EQ(block[0], 8.0);
    EXPECT_EQ(block[1], 0.0);
  }
  {
    Engine engine(4);
    double block[] = {1, 2, 3, 4};
    RealTransform(block);
    // Bin 0 is 10 * 2/4 = 5. Bin 1 is (1 - 3) + (4 - 2)i = -2 + 2i, halved to -1 + 1i, and sits at
    // indices 2 and 3 because BitReversed[1] is 2.
    const double expected[] = {5, 0, -1, 1};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(block[i], expected[i], 1e-15) << i;
  }
}

// The 2/N-scaled DFT of x, bin k, in long double.
void DirectDft(const std::vector<double>& x, std::vector<long double>& re, std::vector<long double>& im) {
  const int n = static_cast<int>(x.size());
  std::vector<long double> cosines(n), sines(n);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int m = 0; m < n; m++) {
    cosines[m] = std::cos(2 * pi * m / n);
    sines[m] = std::sin(2 * pi * m / n);
  }
  re.assign(n / 2, 0);
  im.assign(n / 2, 0);
  for (int k = 0; k < n / 2; k++) {
    long double sr = 0, si = 0;
    for (int j = 0; j < n; j++) {
      // The phase repeats every n steps, so k * j is reduced to an index into the one-period
      // tables: for n=8, k=3, j=5 the product 15 becomes 7.
      const int m = static_cast<int>((static_cast<long>(k) * j) % n);
      sr += x[j] * cosines[m];
      // The minus sign is that of the forward transform, exp(-2*pi*i*k*j/n), so a pure sine has a
      // negative imaginary part.
      si -= x[j] * sines[m];
    }
    re[k] = sr * 2 / n;
    im[k] = si * 2 / n;
  }
}

TEST(Transform, AgreesWithADirectDftAtEverySize) {
  for (int n = 2; n <= 4096; n *= 2) {
    Engine engine(n);
    const std::vector<double> input = RandomBlock(n, 1000 + n);
    // The transform works in place, so the input is kept for the direct DFT.
    std::vector<double> block = input;
    RealTransform(block.data());
    std::vector<long double> re, im;
    DirectDft(input, re, im);
    double largest = 0;
    // The tolerance below scales with the largest input sample.
    for (double v : input) largest = std::max(largest, std::fabs(v));
    for (int k = 0; k < n / 2; k++) {
      const int j = BitReversed[k];
      ASSERT_NEAR(block[j], static_cast<double>(re[k]), 1e-13 * largest) << "N=" << n << " bin " << k;
      ASSERT_NEAR(block[j + 1], static_cast<double>(im[k]), 1e-13 * largest) << "N=" << n << " bin " << k;
    }
    // Exactly zero, not merely near it: the imaginary part of bin 0 of a real block.
    EXPECT_EQ(block[1], 0.0);
  }
}

TEST(Transform, PureTonesLandInTheirBin) {
  const double pi = 3.141592653589793;
  for (int n : {8, 64, 512, 4096}) {
    Engine engine(n);
    // Bin 0 is left out, since the 2/N scale would give a constant of 1 the value 2 there. For N=8
    // the list repeats bin 3, which does no harm.
    for (int k : {1, 3, n / 4, n / 2 - 1}) {
      for (bool sine : {false, true}) {
        std::vector<double> block(n);
        for (int i = 0; i < n; i++) block[i] = sine ? std::sin(2 * pi * k * i / n) : std::cos(2 * pi * k * i / n);
        RealTransform(block.data());
        for (int bin = 0; bin < n / 2; bin++) {
          const double re = block[BitReversed[bin]], im = block[BitReversed[bin] + 1];
          if (bin == k) {
            EXPECT_NEAR(re, sine ? 0.0 : 1.0, 1e-12) << "N=" << n << " k=" << k;
            EXPECT_NEAR(im, sine ? -1.0 : 0.0, 1e-12) << "N=" << n << " k=" << k;
          } else {
            EXPECT_LT(std::hypot(re, im), 1e-12) << "N=" << n << " k=" << k << " bin " << bin;
          }
        }
      }
    }
  }
}

TEST(Transform, ConstantBlockGoesToBinZero) {
  Engine engine(256);
  std::vector<double> block(256, 3.25);
  RealTransform(block.data());
  // Bin 0 carries the same 2/N scale as the others, so it holds twice the mean: 2 * 3.25 = 6.5.
  EXPECT_NEAR(block[0], 6.5, 1e-13);
  for (int i = 1; i < 256; i++) EXPECT_NEAR(block[i], 0.0, 1e-13) << i;
}

// Hashes of the transformed bytes, taken once from a verified build: any
// change of operation order or contraction into fused multiply-adds on any
// path changes them.
struct PinnedCase {
  int n;
  std::uint64_t hash;
};

// Each hash covers all N doubles in the engine's bit-reversed order, for RandomBlock with seed 42.
// Another seed, generator or output layout would need new values.
const PinnedCase kPinned[] = {
    {8, 0x6b2b6fcdf8d89d70ull},
    {64, 0x413d4bfc3bee35a1ull},
    {512, 0xf1cecadb211c4c7aull},
    {4096, 0x242c5b52864bf64dull},
};

// A table's own engine tables (kernels.h) built on the prepared N,
// whatever path PrepareFFT chose (WAVSPEC_FFT_PATH may have asked for the
// plain one). Those the chosen path shares are left for ReleaseFFT, as the
// dispatched calls run on them.
class PathTables {
 public:
  // engine_ is a reference, so the Kernels must outlive this object. It is declared before built_
  // because members are initialised in that order and built_ calls through it.
  explicit PathTables(const Kernels& kernels) : engine_(kernels.engine), built_(engine_.prepare()) {}
  ~PathTables() {
    // An equal release function marks tables shared with the chosen path. Releasing them here
    // would pull them from under later dispatched calls.
    if (engine_.release != ChosenKernels().engine.release) engine_.release();
  }
  bool built() const { return built_; }

 private:
  const EngineKernels& engine_;
  bool built_;
};

// Random block `seed` (seeded seed * spread): every fourth sprinkled with
// values of every kind (huge, tiny, subnormal, signed zeros), the next
// scaled far up or down.
std::vector<double> MixedBlock(int n, std::uint64_t seed, std::uint64_t spread) {
  const double specials[] = {0.0, -0.0, 1e-310, -4.9e-324, 1e300, -1e-300, 32767.0, -32768.0};
  std::vector<double> block = RandomBlock(n, seed * spread);
  if (seed % 4 == 0) {
    // The step 3 shares no factor with 8, so a block of 24 or more samples meets all eight
    // specials. The seed shifts the start: seed 4 begins at specials[4], seed 8 at specials[0].
    for (int i = 0; i < n; i += 3) block[i] = specials[(i + seed) % 8];
  } else if (seed % 4 == 1) {
    // The exponent runs from -540 to 420 in steps of 120: seed 1 gives -420, seed 5 gives 60 and
    // seed 9 gives -540.
    for (double& v : block) v = std::ldexp(v, static_cast<int>(seed % 9) * 120 - 540);
  }
  return block;
}

// The runnable tables whose single-block kernels take N.
std::vector<const Kernels*> TablesTaking(int n) {
  std::vector<const Kernels*> tables;
  for (const Kernels* k : RunnableKernels())
    if (n >= k->engine.smallestN) tables.push_back(k);
  return tables;
}

TEST(Transform, EveryPathGivesThePinnedBits) {
  for (const PinnedCase& c : kPinned) {
    Engine engine(c.n);
    std::vector<double> block = RandomBlock(c.n, 42);
    RealTransform(block.data());
    EXPECT_EQ(Fnv1a(block), c.hash) << "dispatched path, N=" << c.n << " got 0x" << std::hex << Fnv1a(block);
    for (const Kernels* k : TablesTaking(c.n)) {
      // Declared inside the loop, so one path's tables are gone before the next path's are built,
      // and all of them before the Engine they were prepared on.
      const PathTables tables(*k);
      ASSERT_TRUE(tables.built());
      // Filled afresh for each path, as the previous transform overwrote it.
      block = RandomBlock(c.n, 42);
      k->engine.transform(block.data());
      EXPECT_EQ(Fnv1a(block), c.hash) << PathName(k->path) << " path, N=" << c.n;
    }
  }
}

// Every size, random blocks with values of every kind (huge, tiny,
// subnormal, signed zeros): each vector path must give the plain path's
// bits.
TEST(Transform, VectorPathsMatchPlainBitForBit) {
  for (int n = 2; n <= 4096; n *= 2) {
    Engine engine(n);
    for (const Kernels* k : TablesTaking(n)) {
      if (k->path == CodePath::kPlain) continue;
      const PathTables tables(*k);
      ASSERT_TRUE(tables.built());
      // Of the twenty seeds, five give sprinkled specials (4, 8, ... 20), five give scaled blocks
      // (1, 5, ... 17) and ten give ordinary random values.
      for (std::uint64_t seed = 1; seed <= 20; seed++) {
        const std::vector<double> block = MixedBlock(n, seed, 7919);
        std::vector<double> plain = block, vector = block;
        RealTransformPlain(plain.data());
        k->engine.transform(vector.data());
        ASSERT_EQ(std::memcmp(plain.data(), vector.data(), n * sizeof(double)), 0)
            << PathName(k->path) << ", N=" << n << " seed " << seed;
      }
    }
  }
}

// The fused transform and magnitudes give, on every path and size, the
// bits of the transform followed by the plain magnitudes.
TEST(Transform, FusedMagnitudesMatchTransformThenMagnitudes) {
  for (int n = 2; n <= 4096; n *= 2) {
    Engine engine(n);
    for (std::uint64_t seed = 1; seed <= 8; seed++) {
      const std::vector<double> block = MixedBlock(n, seed, 104729);
      std::vector<double> reference = block;
      RealTransformPlain(reference.data());
      std::vector<double> expected(n / 2);
      for (int k = 0; k < n / 2; k++) {
        const int j = BitReversed[k];
        // Written out as the plain formula with no guard against overflow: bins near 1e300 square
        // to infinity, and each path has to give that same infinity.
        expected[k] = std::sqrt(reference[j] * reference[j] + reference[j + 1] * reference[j + 1]);
      }
      auto check = [&](void (*magnitudes)(double*, double*), const char* path) {
        // The block is copied because the kernel may overwrite its input. The fill of -1 cannot be
        // a magnitude, so a bin left unwritten shows up in the comparison.
        std::vector<double> scratch = block, out(n / 2, -1.0);
        magnitudes(scratch.data(), out.data());
        // A failed ASSERT in a lambda leaves just the lambda, so the remaining paths are still
        // checked and reported.
        ASSERT_EQ(std::memcmp(out.data(), expected.data(), n / 2 * sizeof(double)), 0)
            << path << ", N=" << n << " seed " << seed;
      };
      check(RealTransformMagnitudes, "dispatched");
      for (const Kernels* k : TablesTaking(n)) {
        const PathTables tables(*k);
        ASSERT_TRUE(tables.built());
        check(k->engine.magnitudes, PathName(k->path));
      }
    }
  }
}

// Four blocks in lanes give each block's own bits, on every path and size
// (the four-block kernels take every N).
TEST(Transform, FourBlocksInLanesMatchOneAtATime) {
  const double specials[] = {0.0, -0.0, 1e-310, -4.9e-324, 1e300, -1e-300, 32767.0, -32768.0};
  for (int n = 2; n <= 4096; n *= 2) {
    Engine engine(n);
    std::vector<std::vector<double>> blocks;
    for (std::uint64_t b = 0; b < 4; b++) {
      blocks.push_back(RandomBlock(n, 31337 + b));
      if (b == 1)
        for (int i = 0; i < n; i += 3) blocks[b][i] = specials[i % 8];
      // Scaling by 2^-1030 takes values below 1 under the smallest normal double, 2^-1022, so this
      // block runs on subnormals.
      if (b == 2)
        for (double& v : blocks[b]) v = std::ldexp(v, -1030);
    }
    std::vector<std::vector<double>> expected(4, std::vector<double>(n / 2));
    for (int b = 0; b < 4; b++) {
      std::vector<double> scratch = blocks[b];
      RealTransformMagnitudesPlain(scratch.data(), expected[b].data());
    }
    auto check = [&](void (*four)(double*, double* const[4]), const char* path) {
      // Four doubles to spare leave room to move the start up to a 32-byte boundary. An address 16
      // bytes past one is 2 doubles in, so the start moves by 4 - 2 = 2; the outer % 4 turns a
      // shift of 4 into 0 when it is already aligned.
      std::vector<double, std::allocator<double>> storage(4 * n + 4);
      double* lanes =
          storage.data() + (4 - reinterpret_cast<std::uintptr_t>(storage.data()) / 8 % 4) % 4;  // 32-byte aligned
      // Sample i of block b goes to lanes[4 * i + b], so the four blocks' values for one sample
      // lie side by side.
      for (int i = 0; i < n; i++)
        for (int b = 0; b < 4; b++) lanes[4 * i + b] = blocks[b][i];
      std::vector<std::vector<double>> got(4, std::vector<double>(n / 2, -1.0));
      double* const out[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
      four(lanes, out);
      for (int b = 0; b < 4; b++)
        ASSERT_EQ(std::memcmp(got[b].data(), expected[b].data(), n / 2 * sizeof(double)), 0)
            << path << ", N=" << n << " block " << b;
    };
    check(RealTransformMagnitudes4, "dispatched");
    // No PathTables here: these kernels run on what Engine prepared, with no filter on smallestN.
    for (const Kernels* k : RunnableKernels()) check(k->engine.magnitudes4, PathName(k->path));
  }
}

}  // namespace
