// The AVX-512 path's table and its kernels, compiled with -mavx512f (and
// -mno-fma with GCC): LargeTransform's wide form, eight blocks in the lanes
// of AVX-512 vectors (the kernel of lanes.h), and the weighting of eight
// blocks into that layout. Everything narrower is the AVX2 path's.
#include "copy_loops.h"
#include "kernels_avx2.h"
#include "lanes.h"

namespace {

void Doubles8(const double* samples, long hop, const double* window, double* lanes, int points) {
  int i = 0;
  for (; i + 8 <= points; i += 8) {
    // Eight samples of each block, transposed so that each vector holds
    // one sample of every block, and weighted.
    __m512d rows[8], columns[8];
    for (int b = 0; b < 8; b++) rows[b] = _mm512_loadu_pd(samples + b * hop + i);
    Transpose8(rows, columns);
    for (int j = 0; j < 8; j++)
      _mm512_store_pd(lanes + 8 * (i + j), _mm512_mul_pd(columns[j], _mm512_set1_pd(window[i + j])));
  }
  for (; i < points; i++)  // N = 2 and 4
    for (int b = 0; b < 8; b++) lanes[8 * i + b] = samples[b * hop + i] * window[i];
}

// Only built for little-endian x86-64, so the words load as they are.
void Window16x8(const unsigned char* raw16, long stride, const double* window, double* lanes, int points) {
  int i = 0;
  for (; i + 8 <= points; i += 8) {
    // Eight words of each block, transposed as words (interleaving pairs,
    // then pairs of pairs, then halves), so that vector j holds word i + j
    // of every block; then each widened to doubles and weighted.
    __m128i r[8], pairs[8], quads[8], words[8];
    for (int b = 0; b < 8; b++) r[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw16 + b * stride + 2 * i));
    for (int b = 0; b < 8; b += 2) {
      pairs[b] = _mm_unpacklo_epi16(r[b], r[b + 1]);
      pairs[b + 1] = _mm_unpackhi_epi16(r[b], r[b + 1]);
    }
    for (int b = 0; b < 8; b += 4) {
      quads[b] = _mm_unpacklo_epi32(pairs[b], pairs[b + 2]);
      quads[b + 1] = _mm_unpackhi_epi32(pairs[b], pairs[b + 2]);
      quads[b + 2] = _mm_unpacklo_epi32(pairs[b + 1], pairs[b + 3]);
      quads[b + 3] = _mm_unpackhi_epi32(pairs[b + 1], pairs[b + 3]);
    }
    for (int j = 0; j < 4; j++) {
      words[2 * j] = _mm_unpacklo_epi64(quads[j], quads[j + 4]);
      words[2 * j + 1] = _mm_unpackhi_epi64(quads[j], quads[j + 4]);
    }
    for (int j = 0; j < 8; j++) {
      const __m512d x = _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(words[j]));
      _mm512_store_pd(lanes + 8 * (i + j), _mm512_mul_pd(x, _mm512_set1_pd(window[i + j])));
    }
  }
  for (; i < points; i++)  // N = 2 and 4
    for (int b = 0; b < 8; b++) {
      short word;
      __builtin_memcpy(&word, raw16 + b * stride + 2 * i, 2);
      lanes[8 * i + b] = word * window[i];
    }
}

}  // namespace

// The module-level engine has no AVX-512 form: it runs AVX2's.
extern const Kernels kAvx512Kernels = {
    CodePath::kAvx512,
    8,
    kAvx2Engine,
    {avx2::Magnitudes4, avx2::SquaredMagnitudes4, LargeLaneMagnitudes<__m512d, false>,
     LargeLaneMagnitudes<__m512d, true>, LargeLaneLargestSquares<__m512d>},
    {avx2::Window8, avx2::Window16, avx2::Window8x4, avx2::Window16x4, avx2::Doubles4, Window16x8, Doubles8},
    kCopyLoops,
};
