// The weighting of samples into blocks: every path the CPU runs gives the
// plain bits, in the lanes of its own width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel_paths.h"
#include "kernels.h"
#include "window.h"

namespace {

TEST(Weighting, EveryPathMatchesPlainBitForBit) {
  const Weighting& plain = KernelsOf(CodePath::kPlain)->weighting;
  std::uint32_t seed = 99;
  for (int n = 2; n <= 4096; n *= 2) {
    std::vector<double> window(n);
    FillWindow(window.data(), n);
    std::vector<unsigned char> raw(2 * n);
    for (unsigned char& b : raw) b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    raw[0] = 0x00, raw[1] = 0x80;  // -32768 and 0 and 255 appear too
    raw[2] = 0xFF;
    std::vector<double> a(n), b(n);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); i++)
      a[i] = (raw[i] - 128.0) * window[i];  // the formula, against the plain kernels too
    for (const Kernels* k : RunnableKernels()) {
      k->weighting.window8(raw.data(), window.data(), b.data(), n);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(double)), 0) << PathName(k->path) << ", 8-bit, N=" << n;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); i++)
      a[i] = static_cast<std::int16_t>(raw[2 * i] | raw[2 * i + 1] << 8) * window[i];
    for (const Kernels* k : RunnableKernels()) {
      k->weighting.window16(raw.data(), window.data(), b.data(), n);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(double)), 0) << PathName(k->path) << ", 16-bit, N=" << n;
    }

    // Four blocks into lanes: the single-block weighting, interleaved.
    std::vector<unsigned char> four(8 * n);
    for (unsigned char& b : four) b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (int bits : {8, 16}) {
      const long stride = static_cast<long>(n) * bits / 8;
      std::vector<double> expected(4 * n), one(n);
      for (int b = 0; b < 4; b++) {
        (bits == 8 ? plain.window8 : plain.window16)(four.data() + b * stride, window.data(), one.data(), n);
        for (int i = 0; i < n; i++) expected[4 * i + b] = one[i];
      }
      for (const Kernels* table : RunnableKernels()) {
        const Weighting& k = table->weighting;
        // Doubles, four blocks a hop apart in one array, into lanes.
        std::vector<double> samples(static_cast<std::size_t>(n) * 4 + 7);
        for (double& v : samples) v = static_cast<double>((seed = seed * 1664525u + 1013904223u) >> 8) / 65536.0 - 128;
        for (long hop : {1L, 3L, static_cast<long>(n)}) {
          std::vector<double> want(4 * static_cast<std::size_t>(n));
          for (int i = 0; i < n; i++)
            for (int b = 0; b < 4; b++) want[4 * static_cast<std::size_t>(i) + b] = samples[b * hop + i] * window[i];
          alignas(32) static double got[4 * 4096];
          k.doubles4(samples.data(), hop, window.data(), got, n);
          ASSERT_EQ(std::memcmp(got, want.data(), 4 * n * sizeof(double)), 0)
              << PathName(table->path) << ", doubles, hop " << hop << ", N=" << n;
        }
        alignas(32) static double lanes[4 * 4096];
        (bits == 8 ? k.window8x4 : k.window16x4)(four.data(), stride, window.data(), lanes, n);
        ASSERT_EQ(std::memcmp(lanes, expected.data(), 4 * n * sizeof(double)), 0)
            << PathName(table->path) << ", " << bits << "-bit lanes, N=" << n;
      }
    }
  }
}

// The wide forms, as many blocks into lanes as the path's wide transform
// takes (four, or eight on AVX-512), of doubles and of 16-bit words, on
// every path the CPU runs, against the formulas themselves, for every N
// (the smallest ones below a vector's eight) and hops 1, 3 and N.
TEST(Weighting, WideBlocksOnEveryPath) {
  std::uint32_t seed = 7;
  for (int n = 2; n <= 4096; n *= 2) {
    std::vector<double> window(n);
    FillWindow(window.data(), n);
    std::vector<double> samples(static_cast<std::size_t>(n) * 8 + 21);
    for (double& v : samples) v = static_cast<double>((seed = seed * 1664525u + 1013904223u) >> 8) / 65536.0 - 128;
    std::vector<unsigned char> raw(2 * samples.size());
    for (unsigned char& b : raw) b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    raw[0] = 0x00, raw[1] = 0x80;  // -32768
    raw[2] = 0xFF, raw[3] = 0x7F;  // 32767
    for (long hop : {1L, 3L, static_cast<long>(n)}) {
      for (const Kernels* k : RunnableKernels()) {
        const int width = k->width;
        std::vector<double> want(static_cast<std::size_t>(width * n)), wantWords(want.size());
        for (int i = 0; i < n; i++)
          for (int b = 0; b < width; b++) {
            const std::size_t at = static_cast<std::size_t>(width * i + b);
            want[at] = samples[b * hop + i] * window[i];
            const std::size_t word = 2 * static_cast<std::size_t>(b * hop + i);
            wantWords[at] = static_cast<std::int16_t>(raw[word] | raw[word + 1] << 8) * window[i];
          }
        // One lane past the width's would show a weighting wider than its
        // transform: it must stay as it was.
        alignas(64) static double got[8 * 4096 + 8];
        std::fill(std::begin(got), std::end(got), -1.0);
        k->weighting.doublesWide(samples.data(), hop, window.data(), got, n);
        ASSERT_EQ(std::memcmp(got, want.data(), want.size() * sizeof(double)), 0)
            << PathName(k->path) << ", hop " << hop << ", N=" << n;
        ASSERT_EQ(got[want.size()], -1.0) << PathName(k->path) << ", hop " << hop << ", N=" << n;
        k->weighting.window16Wide(raw.data(), 2 * hop, window.data(), got, n);
        ASSERT_EQ(std::memcmp(got, wantWords.data(), want.size() * sizeof(double)), 0)
            << PathName(k->path) << ", words, hop " << hop << ", N=" << n;
        ASSERT_EQ(got[want.size()], -1.0) << PathName(k->path) << ", words, hop " << hop << ", N=" << n;
      }
    }
  }
}

}  // namespace
