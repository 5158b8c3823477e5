// The transform with AVX2 vectors, compiled with -mavx2 -mno-fma.
//
// It performs exactly the butterflies of RealTransformPlain, each with the
// same operations on the same inputs, so the results are the same bits; only
// the order in which independent butterflies run changes:
// - during the stages the block is kept in a split layout: each run of four
//   complex elements (a chunk, 8 doubles) holds their four real parts, then
//   their four imaginary parts, so one vector operation does one step of
//   four butterflies that share a twiddle. Within a chunk the elements sit
//   in lane order 0, 2, 1, 3 (what unpacking two interleaved vectors gives);
//   every chunk uses the same order, so lanes still pair up. The first pass
//   splits the block as it loads it, the last one interleaves it again;
// - two consecutive stages (the last three or four together) run on values
//   held in registers: the elements they combine form closed sets, which
//   cuts the loads and stores.
#include <immintrin.h>

#include <cstdlib>

#include "fft.h"
#include "fft_paths.h"
#include "separation_step.h"

namespace {

// Twiddles of the last two stages in the lanes the tail kernel needs, for
// each group t of eight elements (c = -cos, s = -sin of pair p of SineTable):
//   Stage2C[4t ...] = c(2t), c(2t+1), c(2t), c(2t+1)
//   Stage1C[4t ...] = c(4t), c(4t+2), c(4t+1), c(4t+3)     (S likewise)
double* Stage2C = nullptr;
double* Stage2S = nullptr;
double* Stage1C = nullptr;
double* Stage1S = nullptr;

// A chunk: the real and imaginary parts of four complex elements.
struct Chunk {
  __m256d re;
  __m256d im;
};

// The plain butterfly, four at a time:
//   twRe = b.re*c + b.im*s        twIm = b.re*s - b.im*c
//   b.re = (a.re + twRe) * 0.5    a.re = b.re - twRe
//   b.im = (a.im - twIm) * 0.5    a.im = b.im + twIm
inline void Butterfly(Chunk& a, Chunk& b, __m256d c, __m256d s) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d twRe = _mm256_add_pd(_mm256_mul_pd(b.re, c), _mm256_mul_pd(b.im, s));
  const __m256d twIm = _mm256_sub_pd(_mm256_mul_pd(b.re, s), _mm256_mul_pd(b.im, c));
  b.re = _mm256_mul_pd(_mm256_add_pd(a.re, twRe), half);
  a.re = _mm256_sub_pd(b.re, twRe);
  b.im = _mm256_mul_pd(_mm256_sub_pd(a.im, twIm), half);
  a.im = _mm256_add_pd(b.im, twIm);
}

inline __m256d SineOf(int t) { return _mm256_broadcast_sd(SineTable + 2 * t); }
inline __m256d CosineOf(int t) { return _mm256_broadcast_sd(SineTable + 2 * t + 1); }

// Loads the chunk of complex element m (a multiple of 4); Interleaved: the
// block still holds (re, im) pairs there.
template <bool Interleaved>
inline Chunk Load(const double* block, int m) {
  const __m256d v0 = _mm256_loadu_pd(block + 2 * m), v1 = _mm256_loadu_pd(block + 2 * m + 4);
  if (Interleaved) return {_mm256_unpacklo_pd(v0, v1), _mm256_unpackhi_pd(v0, v1)};
  return {v0, v1};
}

inline void Store(double* block, int m, const Chunk& x) {
  _mm256_storeu_pd(block + 2 * m, x.re);
  _mm256_storeu_pd(block + 2 * m + 4, x.im);
}

// Stages g and g/2 (g >= 8) on x_m = j + m*g/2, m = 0..3: stage g pairs
// (x0,x2), (x1,x3) with twiddle t; stage g/2 pairs (x0,x1) with 2t and
// (x2,x3) with 2t+1.
template <bool Interleaved>
void TwoStages(double* block, int halfPoints, int g) {
  const int q = g / 2;
  for (int t = 0, base = 0; base < halfPoints; t++, base += 2 * g) {
    const __m256d c0 = CosineOf(t), s0 = SineOf(t);
    const __m256d c1 = CosineOf(2 * t), s1 = SineOf(2 * t);
    const __m256d c2 = CosineOf(2 * t + 1), s2 = SineOf(2 * t + 1);
    for (int j = base; j < base + q; j += 4) {
      Chunk x0 = Load<Interleaved>(block, j), x1 = Load<Interleaved>(block, j + q);
      Chunk x2 = Load<Interleaved>(block, j + 2 * q), x3 = Load<Interleaved>(block, j + 3 * q);
      Butterfly(x0, x2, c0, s0);
      Butterfly(x1, x3, c0, s0);
      Butterfly(x0, x1, c1, s1);
      Butterfly(x2, x3, c2, s2);
      Store(block, j, x0);
      Store(block, j + q, x1);
      Store(block, j + 2 * q, x2);
      Store(block, j + 3 * q, x3);
    }
  }
}

// Stages g = 2 and 1 on group t of eight elements (after stage 4), two
// chunks with lanes holding elements (0, 2, 1, 3) and (4, 6, 5, 7); the
// results go back interleaved.
inline void LastTwoStages(double* block, int t, Chunk x, Chunk y) {
  // g = 2: lanes now hold (0, 4, 1, 5) and (2, 6, 3, 7).
  Chunk a = {_mm256_unpacklo_pd(x.re, y.re), _mm256_unpacklo_pd(x.im, y.im)};
  Chunk b = {_mm256_unpackhi_pd(x.re, y.re), _mm256_unpackhi_pd(x.im, y.im)};
  Butterfly(a, b, _mm256_loadu_pd(Stage2C + 4 * t), _mm256_loadu_pd(Stage2S + 4 * t));
  // g = 1: lanes now hold (0, 4, 2, 6) and (1, 5, 3, 7).
  x = {_mm256_permute2f128_pd(a.re, b.re, 0x20), _mm256_permute2f128_pd(a.im, b.im, 0x20)};
  y = {_mm256_permute2f128_pd(a.re, b.re, 0x31), _mm256_permute2f128_pd(a.im, b.im, 0x31)};
  Butterfly(x, y, _mm256_loadu_pd(Stage1C + 4 * t), _mm256_loadu_pd(Stage1S + 4 * t));
  // Back to (re, im) pairs in element order.
  const __m256d x02 = _mm256_unpacklo_pd(x.re, x.im);  // r0 i0 r2 i2
  const __m256d x46 = _mm256_unpackhi_pd(x.re, x.im);  // r4 i4 r6 i6
  const __m256d y13 = _mm256_unpacklo_pd(y.re, y.im);  // r1 i1 r3 i3
  const __m256d y57 = _mm256_unpackhi_pd(y.re, y.im);  // r5 i5 r7 i7
  double* p = block + 16 * t;
  _mm256_storeu_pd(p, _mm256_permute2f128_pd(x02, y13, 0x20));
  _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(x02, y13, 0x31));
  _mm256_storeu_pd(p + 8, _mm256_permute2f128_pd(x46, y57, 0x20));
  _mm256_storeu_pd(p + 12, _mm256_permute2f128_pd(x46, y57, 0x31));
}

// The last three stages (g = 4, 2, 1) on each group of eight elements.
template <bool Interleaved>
void LastThreeStages(double* block, int halfPoints) {
  for (int t = 0; 8 * t < halfPoints; t++) {
    Chunk x = Load<Interleaved>(block, 8 * t), y = Load<Interleaved>(block, 8 * t + 4);
    Butterfly(x, y, CosineOf(t), SineOf(t));  // element k with k + 4, lane by lane
    LastTwoStages(block, t, x, y);
  }
}

// The last four stages (g = 8, 4, 2, 1) on each group of sixteen elements,
// four chunks.
template <bool Interleaved>
void LastFourStages(double* block, int halfPoints) {
  for (int t = 0; 16 * t < halfPoints; t++) {
    Chunk x0 = Load<Interleaved>(block, 16 * t), x1 = Load<Interleaved>(block, 16 * t + 4);
    Chunk x2 = Load<Interleaved>(block, 16 * t + 8), x3 = Load<Interleaved>(block, 16 * t + 12);
    const __m256d c = CosineOf(t), s = SineOf(t);
    Butterfly(x0, x2, c, s);
    Butterfly(x1, x3, c, s);
    Butterfly(x0, x1, CosineOf(2 * t), SineOf(2 * t));
    Butterfly(x2, x3, CosineOf(2 * t + 1), SineOf(2 * t + 1));
    LastTwoStages(block, 2 * t, x0, x1);
    LastTwoStages(block, 2 * t + 1, x2, x3);
  }
}

// One separation step of the plain path on a (re, im) pair per 128-bit half:
// P = block[p], block[p+1]; Q = block[q], block[q+1]; W = (s, c).
//   D = P - Q = (reDiff, imDiff)       Sum = D + Q*2 = (reSum, imSum)
//   Rot = (s*reDiff - c*imSum, c*reDiff + s*imSum)
//   U = ((reSum, imDiff) + Rot) * 0.5  -> block[p], block[p+1]
//   U - (rotRe, imDiff)                -> block[q], block[q+1]
inline void Separate(__m256d pv, __m256d qv, __m256d w, __m256d& u, __m256d& qn) {
  const __m256d d = _mm256_sub_pd(pv, qv);
  const __m256d sum = _mm256_add_pd(d, _mm256_mul_pd(qv, _mm256_set1_pd(2.0)));
  const __m256d rot = _mm256_addsub_pd(_mm256_mul_pd(w, _mm256_movedup_pd(d)),
                                       _mm256_mul_pd(_mm256_permute_pd(w, 0x5), _mm256_permute_pd(sum, 0xF)));
  u = _mm256_mul_pd(_mm256_add_pd(_mm256_blend_pd(sum, d, 0xA), rot), _mm256_set1_pd(0.5));
  qn = _mm256_sub_pd(u, _mm256_blend_pd(rot, d, 0xA));
}

// The plain pass pairs step i1 (p = BitReversed[i1]) with i2 = H - i1. In
// complex positions m = p/2 this pairing stays within each octave
// [lo, 2lo): even m pairs with 3lo - 1 - m, so walking an octave from both
// ends meets both elements of two pairs in every two vectors, with
// contiguous loads. Steps are independent of each other; the middle step
// (i1 = H/2, m = 1, p == q) runs alone.
void Separation(double* block, int halfPoints) {
  SeparationStep(block, 2, 2);
  SeparationStep(block, 4, 6);
  for (int lo = 4; lo < halfPoints; lo *= 2) {
    for (int front = lo, back = 2 * lo - 2; front < back; front += 2, back -= 2) {
      double* f = block + 2 * front;
      double* b = block + 2 * back;
      const __m256d v1 = _mm256_loadu_pd(f), v2 = _mm256_loadu_pd(b);
      const __m256d w = _mm256_permute2f128_pd(_mm256_loadu_pd(SineTable + 2 * front),
                                               _mm256_loadu_pd(SineTable + 2 * back), 0x20);
      // P: x[front], x[back] (even m); Q: their partners x[back+1], x[front+1].
      const __m256d pv = _mm256_permute2f128_pd(v1, v2, 0x20);
      const __m256d qv = _mm256_permute2f128_pd(v2, v1, 0x31);
      __m256d u, qn;
      Separate(pv, qv, w, u, qn);
      _mm256_storeu_pd(f, _mm256_permute2f128_pd(u, qn, 0x30));
      _mm256_storeu_pd(b, _mm256_permute2f128_pd(u, qn, 0x21));
    }
  }
  block[0] = block[0] + block[1];
  block[1] = 0.0;
}

}  // namespace

bool PrepareAvx2Tables() {
  ReleaseAvx2Tables();
  const int groups = HalfPoints / 8;  // of the last three stages
  double** tables[] = {&Stage2C, &Stage2S, &Stage1C, &Stage1S};
  for (double** table : tables) {
    *table = static_cast<double*>(std::malloc(4 * groups * sizeof(double)));
    if (*table == nullptr) {
      ReleaseAvx2Tables();
      return false;
    }
  }
  // Pair p of SineTable holds (s, c).
  const int stage2[] = {0, 1, 0, 1};
  const int stage1[] = {0, 2, 1, 3};
  for (int t = 0; t < groups; t++) {
    for (int lane = 0; lane < 4; lane++) {
      const int p2 = 2 * t + stage2[lane], p1 = 4 * t + stage1[lane];
      Stage2S[4 * t + lane] = SineTable[2 * p2];
      Stage2C[4 * t + lane] = SineTable[2 * p2 + 1];
      Stage1S[4 * t + lane] = SineTable[2 * p1];
      Stage1C[4 * t + lane] = SineTable[2 * p1 + 1];
    }
  }
  return true;
}

void ReleaseAvx2Tables() {
  double** tables[] = {&Stage2C, &Stage2S, &Stage1C, &Stage1S};
  for (double** table : tables) {
    std::free(*table);
    *table = nullptr;
  }
}

// Needs HalfPoints >= 8 and PrepareAvx2Tables.
void RealTransformAvx2(double* block) {
  const int halfPoints = HalfPoints;
  int stages = 0;
  while ((1 << stages) < halfPoints) stages++;
  // The last three or four stages together, whichever leaves an even number
  // above them; those run in pairs, the first pass splitting the block.
  const int last = stages % 2 == 1 ? 3 : 4;
  int g = halfPoints / 2;
  for (int pass = 0; pass < (stages - last) / 2; pass++, g /= 4) {
    if (pass == 0) TwoStages<true>(block, halfPoints, g);
    else TwoStages<false>(block, halfPoints, g);
  }
  const bool split = stages > last;
  if (last == 3) split ? LastThreeStages<false>(block, halfPoints) : LastThreeStages<true>(block, halfPoints);
  else split ? LastFourStages<false>(block, halfPoints) : LastFourStages<true>(block, halfPoints);
  Separation(block, halfPoints);
}
