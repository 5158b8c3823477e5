// The AVX2 path's table and its kernels, compiled with -mavx2 -mno-fma:
// the weighting, four blocks at once in the lanes of a vector for both
// forms of the engine (the kernel of lanes.h), and the copy loops. The
// single-block transform is x86/fft_avx2.cpp's. Four blocks of N = 4096
// fill 128 KiB, more than the L1 cache, and still run faster than one
// block at a time (see FourBlocksAtOnce).
#include "kernels_avx2.h"

#include <immintrin.h>

#include "copy_loops.h"
#include "fft.h"
#include "fft_paths.h"
#include "lanes.h"

namespace avx2 {

void Window8(const unsigned char* raw8, const double* window, double* samples, int points) {
  int i = 0;
  const __m256d offset = _mm256_set1_pd(128.0);
  for (; i + 4 <= points; i += 4) {
    int bytes;
    __builtin_memcpy(&bytes, raw8 + i, 4);
    const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
    _mm256_storeu_pd(samples + i, _mm256_mul_pd(_mm256_sub_pd(x, offset), _mm256_loadu_pd(window + i)));
  }
  for (; i < points; i++) samples[i] = (raw8[i] - 128.0) * window[i];
}

// Only built for little-endian x86-64, so the words load as they are.
void Window16(const unsigned char* raw16, const double* window, double* samples, int points) {
  int i = 0;
  for (; i + 8 <= points; i += 8) {
    const __m256i words = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw16 + 2 * i)));
    const __m256d lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(words));
    const __m256d hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(words, 1));
    _mm256_storeu_pd(samples + i, _mm256_mul_pd(lo, _mm256_loadu_pd(window + i)));
    _mm256_storeu_pd(samples + i + 4, _mm256_mul_pd(hi, _mm256_loadu_pd(window + i + 4)));
  }
  for (; i < points; i++) {
    short word;
    __builtin_memcpy(&word, raw16 + 2 * i, 2);
    samples[i] = word * window[i];
  }
}

}  // namespace avx2

namespace {

// Four samples of each of the four blocks, converted, transposed so that
// each vector holds one sample of every block, and weighted.
template <typename Load>
inline void WindowFour(Load load, const double* window, double* lanes, int points) {
  int i = 0;
  for (; i + 4 <= points; i += 4) {
    const __m256d b0 = load(0, i), b1 = load(1, i), b2 = load(2, i), b3 = load(3, i);
    const __m256d lo01 = _mm256_unpacklo_pd(b0, b1), hi01 = _mm256_unpackhi_pd(b0, b1);
    const __m256d lo23 = _mm256_unpacklo_pd(b2, b3), hi23 = _mm256_unpackhi_pd(b2, b3);
    const __m256d s0 = _mm256_permute2f128_pd(lo01, lo23, 0x20), s1 = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    const __m256d s2 = _mm256_permute2f128_pd(lo01, lo23, 0x31), s3 = _mm256_permute2f128_pd(hi01, hi23, 0x31);
    _mm256_store_pd(lanes + 4 * i, _mm256_mul_pd(s0, _mm256_broadcast_sd(window + i)));
    _mm256_store_pd(lanes + 4 * i + 4, _mm256_mul_pd(s1, _mm256_broadcast_sd(window + i + 1)));
    _mm256_store_pd(lanes + 4 * i + 8, _mm256_mul_pd(s2, _mm256_broadcast_sd(window + i + 2)));
    _mm256_store_pd(lanes + 4 * i + 12, _mm256_mul_pd(s3, _mm256_broadcast_sd(window + i + 3)));
  }
  for (; i < points; i++) {  // N = 2
    const __m256d x = _mm256_set_pd(load(3, i)[0], load(2, i)[0], load(1, i)[0], load(0, i)[0]);
    _mm256_store_pd(lanes + 4 * i, _mm256_mul_pd(x, _mm256_broadcast_sd(window + i)));
  }
}

}  // namespace

namespace avx2 {

void Window8x4(const unsigned char* raw8, long stride, const double* window, double* lanes, int points) {
  const __m256d offset = _mm256_set1_pd(128.0);
  const bool whole = points >= 4;
  WindowFour(
      [&](int b, int i) {
        int bytes = 0;
        __builtin_memcpy(&bytes, raw8 + b * stride + i, whole ? 4 : 1);
        const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
        return _mm256_sub_pd(x, offset);
      },
      window, lanes, points);
}

// Only built for little-endian x86-64, so the words load as they are.
void Window16x4(const unsigned char* raw16, long stride, const double* window, double* lanes, int points) {
  const bool whole = points >= 4;
  WindowFour(
      [&](int b, int i) {
        long long words = 0;
        __builtin_memcpy(&words, raw16 + b * stride + 2 * i, whole ? 8 : 2);
        return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_cvtsi64_si128(words)));
      },
      window, lanes, points);
}

void Doubles4(const double* samples, long hop, const double* window, double* lanes, int points) {
  WindowFour(
      [&](int b, int i) {
        const double* x = samples + b * hop + i;
        return i + 4 <= points ? _mm256_loadu_pd(x) : _mm256_set_pd(0, 0, 0, x[0]);
      },
      window, lanes, points);
}

void Magnitudes4(const LargeTables& tables, double* lanes, double* const out[]) {
  LargeLaneMagnitudes<__m256d, false>(tables, lanes, out);
}

void SquaredMagnitudes4(const LargeTables& tables, double* lanes, double* const out[]) {
  LargeLaneMagnitudes<__m256d, true>(tables, lanes, out);
}

void LargestSquares4(const LargeTables& tables, double* lanes, double* largest) {
  LargeLaneLargestSquares<__m256d>(tables, lanes, largest);
}

}  // namespace avx2

// The module-level engine's four blocks, on its own tables.
void RealTransformMagnitudes4Avx2(double* lanes, double* const out[4]) {
  const LaneTables<std::int16_t> tables = {HalfPoints, SineTable, BitReversed};
  LaneMagnitudes<__m256d>(lanes, out, tables);
}

extern const Kernels kAvx2Kernels = {
    CodePath::kAvx2,
    4,
    kAvx2Engine,
    {avx2::Magnitudes4, avx2::SquaredMagnitudes4, avx2::Magnitudes4, avx2::SquaredMagnitudes4, avx2::LargestSquares4},
    {avx2::Window8, avx2::Window16, avx2::Window8x4, avx2::Window16x4, avx2::Doubles4, avx2::Window16x4,
     avx2::Doubles4},
    kCopyLoops,
};
