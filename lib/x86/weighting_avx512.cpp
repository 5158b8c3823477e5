// The weighting of eight blocks of doubles into lanes with AVX-512
// vectors, compiled with -mavx512f -mno-fma.
#include "lanes.h"
#include "weighting.h"

void Doubles8Avx512(const double* samples, long hop, const double* window, double* lanes, int points) {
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
