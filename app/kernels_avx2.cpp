// AVX2 versions of the block kernels, compiled with -mavx2 -mno-fma.
#include <immintrin.h>

#include <cmath>

#include "fft.h"
#include "kernels.h"

namespace {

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

// Walks the block in memory order, four complex elements at a time, and
// puts each magnitude at its bin: element m holds bin BitReversed[m] / 2
// (bit reversal is its own inverse).
void Magnitudes(const double* block, double* out, int points) {
  const int half = points / 2;
  int m = 0;
  for (; m + 4 <= half; m += 4) {
    const __m256d a = _mm256_loadu_pd(block + 2 * m), b = _mm256_loadu_pd(block + 2 * m + 4);
    // (re0^2 + im0^2, re2^2 + im2^2, re1^2 + im1^2, re3^2 + im3^2)
    const __m256d sums = _mm256_hadd_pd(_mm256_mul_pd(a, a), _mm256_mul_pd(b, b));
    alignas(32) double r[4];
    _mm256_store_pd(r, _mm256_sqrt_pd(sums));
    out[BitReversed[m] / 2] = r[0];
    out[BitReversed[m + 1] / 2] = r[2];
    out[BitReversed[m + 2] / 2] = r[1];
    out[BitReversed[m + 3] / 2] = r[3];
  }
  for (; m < half; m++) out[BitReversed[m] / 2] = std::sqrt(block[2 * m] * block[2 * m] + block[2 * m + 1] * block[2 * m + 1]);
}

}  // namespace

BlockKernels Avx2BlockKernels() { return {Window8, Window16, Magnitudes}; }
