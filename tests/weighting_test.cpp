// The weighting of samples into blocks: every path the CPU has gives the plain bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "fft.h"
#include "fft_paths.h"
#include "weighting.h"
#include "window.h"

namespace {

#ifdef WAVSPEC_HAVE_AVX2
// The plain single-block weighting is the reference: AVX2 is compared with it directly, then the
// four-lane forms of both paths are compared with its results interleaved. memcmp, unlike ==, also
// tells 0.0 from -0.0.
TEST(Weighting, Avx2MatchesPlainBitForBit) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  const Weighting plain = PlainWeighting(), avx2 = Avx2Weighting();
  std::uint32_t seed = 99;
  for (int n = 2; n <= 4096; n *= 2) {
    std::vector<double> window(n);
    FillWindow(window.data(), n);
    std::vector<unsigned char> raw(2 * n);
    for (unsigned char& b : raw) b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    // Little-endian 0x8000 as a word, 0 and 128 as bytes. Even N = 2 has four bytes, so the three
    // writes fit.
    raw[0] = 0x00, raw[1] = 0x80;  // -32768 and 0 and 255 appear too
    raw[2] = 0xFF;
    std::vector<double> a(n), b(n);
    plain.window8(raw.data(), window.data(), a.data(), n);
    avx2.window8(raw.data(), window.data(), b.data(), n);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(double)), 0) << "8-bit, N=" << n;
    plain.window16(raw.data(), window.data(), a.data(), n);
    avx2.window16(raw.data(), window.data(), b.data(), n);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(double)), 0) << "16-bit, N=" << n;

    // Four blocks into lanes: the single-block weighting, interleaved.
    std::vector<unsigned char> four(8 * n);
    for (unsigned char& b : four) b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (int bits : {8, 16}) {
      // In bytes, so that the blocks lie back to back: at N = 1024, 1024 for 8-bit and 2048 for
      // 16-bit samples.
      const long stride = static_cast<long>(n) * bits / 8;
      std::vector<double> expected(4 * n), one(n);
      for (int b = 0; b < 4; b++) {
        (bits == 8 ? plain.window8 : plain.window16)(four.data() + b * stride, window.data(), one.data(), n);
        // Sample i of the four blocks stands side by side: block 2, sample 5 lands at 4 * 5 + 2 =
        // 22.
        for (int i = 0; i < n; i++) expected[4 * i + b] = one[i];
      }
      for (const Weighting& k : {plain, avx2}) {
        // Doubles, four blocks a hop apart in one array, into lanes.
        std::vector<double> samples(static_cast<std::size_t>(n) * 4 + 7);
        // 24 random bits over 65536, less 128, lie in [-128, 128). The 7 spare samples matter at N
        // = 2 with hop 3, where the last block ends at index 3 * 3 + 1 = 10, past the 8 that 4 * N
        // gives.
        for (double& v : samples) v = static_cast<double>((seed = seed * 1664525u + 1013904223u) >> 8) / 65536.0 - 128;
        // Hops 1 and 3 start blocks at odd offsets and, for larger N, overlap them; hop N lays
        // them end to end.
        for (long hop : {1L, 3L, static_cast<long>(n)}) {
          std::vector<double> want(4 * static_cast<std::size_t>(n));
          for (int i = 0; i < n; i++)
            for (int b = 0; b < 4; b++) want[4 * static_cast<std::size_t>(i) + b] = samples[b * hop + i] * window[i];
          alignas(32) static double got[4 * 4096];
          k.doubles4(samples.data(), hop, window.data(), got, n);
          ASSERT_EQ(std::memcmp(got, want.data(), 4 * n * sizeof(double)), 0) << "doubles, hop " << hop << ", N=" << n;
        }
        alignas(32) static double lanes[4 * 4096];
        (bits == 8 ? k.window8x4 : k.window16x4)(four.data(), stride, window.data(), lanes, n);
        ASSERT_EQ(std::memcmp(lanes, expected.data(), 4 * n * sizeof(double)), 0) << bits << "-bit lanes, N=" << n;
      }
    }
  }
}
#endif

// Eight blocks into lanes, of doubles and of 16-bit words, on the plain
// path and on AVX-512 where the CPU has it, against the formulas
// themselves, for every N (the smallest ones below the vector's eight)
// and hops 1, 3 and N.
TEST(Weighting, EightBlocksOnEveryPath) {
  using Doubles = void (*)(const double*, long, const double*, double*, int);
  using Words = void (*)(const unsigned char*, long, const double*, double*, int);
  // Function pointers let one loop run every path. AVX-512 is named directly below, so it is
  // tested whichever path ChosenWeighting returns.
  std::vector<std::tuple<const char*, Doubles, Words>> paths = {
      {"plain", PlainWeighting().doubles8, PlainWeighting().window16x8},
      {"chosen", ChosenWeighting().doubles8, ChosenWeighting().window16x8}};
#ifdef WAVSPEC_HAVE_AVX512
  // Being compiled in is not enough: the CPU must have the instructions, or the calls would fault.
  if (CpuHasAvx512()) paths.emplace_back("AVX-512", Doubles8Avx512, Window16x8Avx512);
#endif
  std::uint32_t seed = 7;
  for (int n = 2; n <= 4096; n *= 2) {
    std::vector<double> window(n);
    FillWindow(window.data(), n);
    // The 21 spare samples are 7 * 3, the start of the last block at hop 3: at N = 2 that block
    // ends at index 22, past the 16 that 8 * N gives.
    std::vector<double> samples(static_cast<std::size_t>(n) * 8 + 21);
    for (double& v : samples) v = static_cast<double>((seed = seed * 1664525u + 1013904223u) >> 8) / 65536.0 - 128;
    std::vector<unsigned char> raw(2 * samples.size());
    for (unsigned char& b : raw) b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    raw[0] = 0x00, raw[1] = 0x80;  // -32768
    raw[2] = 0xFF, raw[3] = 0x7F;  // 32767
    for (long hop : {1L, 3L, static_cast<long>(n)}) {
      std::vector<double> want(8 * static_cast<std::size_t>(n)), wantWords(want.size());
      for (int i = 0; i < n; i++)
        for (int b = 0; b < 8; b++) {
          const std::size_t at = 8 * static_cast<std::size_t>(i) + static_cast<std::size_t>(b);
          want[at] = samples[b * hop + i] * window[i];
          const std::size_t word = 2 * static_cast<std::size_t>(b * hop + i);
          // Low byte first, and the cast comes before the product so that 0x8000 counts as -32768,
          // not 32768.
          wantWords[at] = static_cast<std::int16_t>(raw[word] | raw[word + 1] << 8) * window[i];
        }
      for (const auto& [name, doubles, words] : paths) {
        alignas(64) static double got[8 * 4096];
        doubles(samples.data(), hop, window.data(), got, n);
        ASSERT_EQ(std::memcmp(got, want.data(), 8 * n * sizeof(double)), 0) << name << ", hop " << hop << ", N=" << n;
        // The hop is in bytes here, two a word, so hop 3 is passed as 6. This overwrites the
        // doubles' results, which are already checked.
        words(raw.data(), 2 * hop, window.data(), got, n);
        ASSERT_EQ(std::memcmp(got, wantWords.data(), 8 * n * sizeof(double)), 0)
            << name << ", words, hop " << hop << ", N=" << n;
      }
    }
  }
}

}  // namespace
