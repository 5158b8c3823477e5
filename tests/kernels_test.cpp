// The block loop's kernels: every path the CPU has gives the plain bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fft.h"
#include "fft_paths.h"
#include "kernels.h"
#include "window.h"

namespace {

#ifdef WAVSPEC_HAVE_AVX2
TEST(Kernels, Avx2MatchesPlainBitForBit) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  const BlockKernels plain = PlainBlockKernels(), avx2 = Avx2BlockKernels();
  std::uint32_t seed = 99;
  for (int n = 2; n <= 4096; n *= 2) {
    std::vector<double> window(n);
    FillWindow(window.data(), n);
    std::vector<unsigned char> raw(2 * n);
    // The seed runs on from one size to the next, so each N gets other bytes. The top byte is
    // taken because the low bits of such a generator repeat after short periods.
    for (unsigned char& b : raw) b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    raw[0] = 0x00, raw[1] = 0x80;  // -32768 and 0 and 255 appear too
    // Even at N = 2 the buffer has four bytes, so index 2 is in range.
    raw[2] = 0xFF;
    std::vector<double> a(n), b(n);
    plain.window8(raw.data(), window.data(), a.data(), n);
    avx2.window8(raw.data(), window.data(), b.data(), n);
    // Comparing bytes also tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(double)), 0) << "8-bit, N=" << n;
    plain.window16(raw.data(), window.data(), a.data(), n);
    avx2.window16(raw.data(), window.data(), b.data(), n);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(double)), 0) << "16-bit, N=" << n;

    PrepareFFT(static_cast<std::int16_t>(n));
    // Works in place on the windowed 16-bit samples, so both magnitude kernels read one and the
    // same spectrum.
    RealTransform(a.data());
    std::vector<double> m1(n / 2), m2(n / 2);
    plain.magnitudes(a.data(), m1.data(), n);
    avx2.magnitudes(a.data(), m2.data(), n);
    // Released before the assertion, which returns from the test when it fails.
    ReleaseFFT();
    ASSERT_EQ(std::memcmp(m1.data(), m2.data(), n / 2 * sizeof(double)), 0) << "magnitudes, N=" << n;
  }
}
#endif

}  // namespace
